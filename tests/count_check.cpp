// Differential count check: the color count of every kernel this processor runs, against
// an independent count of the same keys, on thousands of seeded pictures; and on any
// bitmap files named on the command line (real photographs, say).
//   velto-count-check [--large] [FILE.bmp...]
//
// The pictures are of two sorts. Small slices whose keys differ in only a few bits reach
// the sort's rare paths: levels skipped because no key differs there, levels where every
// element falls on one side, the last level, and slices of every length around the
// kernels' block and slice sizes. Larger pictures have the structure of photographs:
// smooth gradients, grain on gradients, flat areas with a few colors, and regions of
// thousands of colors each. --large adds a 4096 × 4096 photo-like picture.
#include "bitmap/headers.h"
#include "bmp_writer.h"
#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"
#include "colors/sort.h"
#include "platform/file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Keys = std::vector<std::uint32_t>;

// Seeded, so every run checks the same pictures.
using bmpgen::Random;

std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Elements for keys, with the spare byte the pixel buffer always has.
Bytes elements_of(const Keys& keys) {
    Bytes bytes(3 * keys.size() + 1, 0xEE);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bytes[3 * i] = static_cast<std::uint8_t>(keys[i]);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(keys[i] >> 8);
        bytes[3 * i + 2] = static_cast<std::uint8_t>(keys[i] >> 16);
    }
    return bytes;
}

// The independent count: a bitset of the keys seen, or, for a few thousand keys, the keys
// sorted by the standard library.
std::int64_t distinct_keys(const Bytes& elements, std::int64_t n) {
    if (n < 65536) {
        Keys keys(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i] = static_cast<std::uint32_t>(velto::color_key(&elements[3 * i]));
        }
        std::sort(keys.begin(), keys.end());
        return std::unique(keys.begin(), keys.end()) - keys.begin();
    }
    std::vector<std::uint64_t> seen(std::size_t{1} << 18, 0);
    std::int64_t distinct = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto key = static_cast<std::uint32_t>(velto::color_key(&elements[3 * i]));
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        distinct += (seen[key >> 6] & bit) == 0 ? 1 : 0;
        seen[key >> 6] |= bit;
    }
    return distinct;
}

struct Checker {
    std::vector<const velto::ColorKernel*> kernels;
    long pictures = 0;
    long failures = 0;

    // Counts the `n` elements (with their spare byte) with every kernel, as the count
    // command does, and compares.
    void check(const std::string& what, const Bytes& elements) {
        const auto n = static_cast<std::int64_t>(elements.size() / 3);
        const std::int64_t expected = distinct_keys(elements, n);
        ++pictures;
        for (const velto::ColorKernel* kernel : kernels) {
            Bytes work = elements;
            velto::sort_color_keys_with(*kernel, work.data(), n, 0, velto::key_limit);
            const std::int64_t counted = 1 + kernel->count_changes(work.data(), n);
            bool ascending = true;
            for (std::int64_t i = 0; i + 1 < n && ascending; ++i) {
                ascending = velto::compare_color_keys(&work[3 * i], &work[3 * i + 3]) <= 0;
            }
            if (counted != expected || !ascending || work.back() != elements.back()) {
                ++failures;
                if (failures <= 20) {
                    std::printf("%s, kernel %s: counted %lld colors, expected %lld%s%s\n",
                                what.c_str(), kernel->name, static_cast<long long>(counted),
                                static_cast<long long>(expected),
                                ascending ? "" : "; keys out of order",
                                work.back() == elements.back() ? "" : "; spare byte changed");
                }
            }
        }
    }

    void check_keys(const std::string& what, const Keys& keys) { check(what, elements_of(keys)); }
};

std::string named(const char* family, std::initializer_list<long> values) {
    std::string name = family;
    for (const long v : values) {
        name += ' ';
        name += std::to_string(v);
    }
    return name;
}

// --- Slices whose keys differ in a few bits. ---

// All keys equal but one, which differs in one bit, set or clear, at every position of
// slices around one, two and three blocks: the partitions must see a bit that only one
// element has, wherever it stands.
void one_odd_key(Checker& checker) {
    Random random{1};
    for (const int n : {65, 95, 127, 128, 129, 160, 191, 192, 193, 257}) {
        for (int bit = 0; bit < 24; ++bit) {
            const std::uint32_t flip = std::uint32_t{1} << bit;
            for (const std::uint32_t base : {0U, 0xFFFFFFU, random.key()}) {
                for (int at = 0; at < n; ++at) {
                    Keys keys(static_cast<std::size_t>(n), base);
                    keys[static_cast<std::size_t>(at)] ^= flip;
                    checker.check_keys(named("one odd key: n, bit, base, at", {n, bit, base, at}),
                                       keys);
                }
            }
        }
    }
}

// Keys that take a random subset of 1 to 4 chosen bits over a shared base, each subset
// with a weight of its own (so that some are rare or missing): levels skipped, levels
// where all fall on one side, the last level, at every slice length up to past four
// blocks and a few long ones.
void few_bits(Checker& checker) {
    Random random{2};
    std::vector<int> lengths;
    for (int n = 2; n <= 300; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {511, 512, 513, 1000, 4099, 20000, 100003});
    for (const int n : lengths) {
        for (int round = 0; round < (n <= 300 ? 6 : 3); ++round) {
            const auto count = static_cast<int>(1 + random.below(4));
            std::uint32_t bits[4] = {};
            for (int b = 0; b < count; ++b) {
                // Neighbours of the first bit, the lowest bits and any bit, in turn.
                const std::uint32_t pick = random.below(3);
                const int at = pick == 0 && b > 0 ? static_cast<int>(std::countr_zero(bits[0])) - 1
                               : pick == 1        ? static_cast<int>(random.below(3))
                                                  : static_cast<int>(random.below(24));
                bits[b] = std::uint32_t{1} << std::clamp(at, 0, 23);
            }
            std::uint32_t weight[16];
            for (std::uint32_t& w : weight) {
                const std::uint32_t r = random.below(8);
                w = r < 2 ? 0 : r < 4 ? 1 : 1 + random.below(100);
            }
            weight[0] += 1; // never all zero
            std::uint32_t total = 0;
            for (const std::uint32_t w : weight) {
                total += w;
            }
            const std::uint32_t base = random.key();
            Keys keys(static_cast<std::size_t>(n));
            for (std::uint32_t& key : keys) {
                std::uint32_t pick = random.below(total);
                std::uint32_t subset = 0;
                while (pick >= weight[subset]) {
                    pick -= weight[subset++];
                }
                key = base;
                for (int b = 0; b < count; ++b) {
                    key ^= (subset >> b & 1) != 0 ? bits[b] : 0;
                }
            }
            checker.check_keys(named("few bits: n, round", {n, round}), keys);
        }
    }
}

// Two groups that part at one bit, of given lengths, shuffled: after that level each
// group is a slice of exactly its length, and the next level puts all of it on one side,
// so its differing bits are looked for over exactly those elements, with the other
// group's elements right after them.
void split_lengths(Checker& checker) {
    Random random{3};
    const int lengths[] = {5, 63, 64, 65, 66, 127, 128, 129, 191, 192, 193, 255, 256, 257, 320};
    for (const int lower : lengths) {
        for (const int upper : lengths) {
            const auto split = static_cast<int>(3 + random.below(21));
            const std::uint32_t shared = random.key() & ~((std::uint32_t{2} << split) - 1);
            // Both groups keep bit split - 1 as it is, and vary in two bits further down.
            const std::uint32_t kept = random.key() & (std::uint32_t{1} << (split - 1));
            const auto low_bit =
                static_cast<int>(random.below(static_cast<std::uint32_t>(split - 1)));
            Keys keys;
            for (int i = 0; i < lower + upper; ++i) {
                const std::uint32_t side = i < lower ? 0 : std::uint32_t{1} << split;
                const std::uint32_t varying =
                    (random.below(4) == 0 ? std::uint32_t{1} << low_bit : 0) |
                    (random.below(3) == 0 ? 1U : 0U);
                keys.push_back(shared | side | kept | varying);
            }
            for (std::size_t i = keys.size(); i > 1; --i) {
                std::swap(keys[i - 1], keys[random.below(static_cast<std::uint32_t>(i))]);
            }
            checker.check_keys(named("split lengths: lower, upper, bit", {lower, upper, split}),
                               keys);
        }
    }
}

// Slices of 5 to 64 elements made of 1 to 12 keys repeated as evenly as they go,
// shuffled: consecutive keys, which split into as many parts of 5 or more at one level
// as a slice can hold (twelve, at its last level), and keys a few bits apart.
void equal_groups(Checker& checker) {
    Random random{5};
    for (int n = 5; n <= 64; ++n) {
        for (int groups = 1; groups <= 12; ++groups) {
            for (const bool consecutive : {true, false}) {
                const std::uint32_t base = random.key() & ~0xFFU;
                Keys values(static_cast<std::size_t>(groups));
                for (int g = 0; g < groups; ++g) {
                    values[static_cast<std::size_t>(g)] =
                        base | (consecutive ? static_cast<std::uint32_t>(g) : random.below(256));
                }
                Keys keys;
                for (int i = 0; i < n; ++i) {
                    keys.push_back(values[static_cast<std::size_t>(i % groups)]);
                }
                for (std::size_t i = keys.size(); i > 1; --i) {
                    std::swap(keys[i - 1], keys[random.below(static_cast<std::uint32_t>(i))]);
                }
                checker.check_keys(named("equal groups: n, groups", {n, groups}), keys);
            }
        }
    }
}

// Slices whose keys vary in `width` bits from `low` up, in lengths around those at which
// the slice sort takes wider digits or hands over to partitions: every count of digit
// passes, the differing bits at either end of the key.
void digit_widths(Checker& checker) {
    Random random{6};
    constexpr int limit = velto::slice_limit;
    const int lengths[] = {5, 63, 64, 127, 128, 2047, 2048, 4095, limit - 1, limit, limit + 1};
    for (const int n : lengths) {
        for (int width = 1; width <= 24; ++width) {
            const auto low = static_cast<int>(random.below(static_cast<std::uint32_t>(25 - width)));
            const std::uint32_t varying = ((std::uint32_t{1} << width) - 1) << low;
            // In half the pictures the keys vary only in the two end bits, so that every
            // digit between the first and the last is the same in all of them.
            const std::uint32_t shared_middle = random.below(2) == 0
                                                    ? varying & ~(std::uint32_t{1} << low) &
                                                          ~(std::uint32_t{1} << (low + width - 1))
                                                    : 0;
            const std::uint32_t base = random.key();
            Keys keys(static_cast<std::size_t>(n));
            for (std::uint32_t& key : keys) {
                key = (base & ~varying) | (random.key() & varying & ~shared_middle);
            }
            keys[0] = (keys[0] & ~varying) | (std::uint32_t{1} << low);
            keys[1] = keys[1] | (std::uint32_t{1} << (low + width - 1));
            checker.check_keys(named("digit widths: n, width, low", {n, width, low}), keys);
        }
    }
}

// --- Pictures with the structure of photographs. ---

using Pixel = std::function<void(int x, int y, std::uint8_t* bgr)>;

Bytes picture(int width, int height, const Pixel& pixel) {
    Bytes bytes(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 1, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixel(x, y,
                  &bytes[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x))]);
        }
    }
    return bytes;
}

void photographs(Checker& checker, bool large) {
    struct Size {
        int width;
        int height;
    };
    const Size sizes[] = {{333, 201}, {640, 480}, {1024, 768}};
    std::uint64_t seed = 4;
    for (const Size s : sizes) {
        const int w = s.width;
        const int h = s.height;
        std::string size = " ";
        size += std::to_string(w);
        size += " x ";
        size += std::to_string(h);
        for (int kind_seed = 1; kind_seed <= 2; ++kind_seed) {
            Bytes photo = bmpgen::make_pixels(bmpgen::Picture::photo, w, h, seed++);
            photo.push_back(0xEE);
            checker.check("photo-like" + size, photo);
        }
        // Smooth gradients: one channel per axis, the third slowly across both.
        checker.check("gradient" + size, picture(w, h, [&](int x, int y, std::uint8_t* p) {
                          p[0] = clamp_byte(255 * x / w);
                          p[1] = clamp_byte(255 * y / h);
                          p[2] = clamp_byte(64 + (x + y) / 64);
                      }));
        // Grain of a few levels on a gradient.
        Random grain{seed++};
        checker.check(
            "grain on a gradient" + size, picture(w, h, [&](int x, int y, std::uint8_t* p) {
                const std::uint64_t r = grain.next();
                p[0] = clamp_byte(40 + 150 * x / w + static_cast<int>(r & 3) - 1);
                p[1] = clamp_byte(90 + 100 * y / h + static_cast<int>(r >> 8 & 7) - 3);
                p[2] = clamp_byte(200 - 60 * (x + y) / (w + h) + static_cast<int>(r >> 16 & 1));
            }));
        // Large flat areas of a few colors, with a rare speck of another.
        Random flat{seed++};
        Keys palette(5);
        for (std::uint32_t& c : palette) {
            c = flat.key();
        }
        checker.check(
            "flat areas with specks" + size, picture(w, h, [&](int x, int y, std::uint8_t* p) {
                std::uint32_t c = palette[static_cast<std::size_t>((x / 97 + 2 * (y / 71)) % 4)];
                if (flat.below(5000) == 0) {
                    c = palette[4] ^ (std::uint32_t{1} << flat.below(24));
                }
                p[0] = static_cast<std::uint8_t>(c);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c >> 16);
            }));
        // Tiles of thousands of colors each, around colors of their own.
        Random tiles{seed++};
        Keys centre(64);
        for (std::uint32_t& c : centre) {
            c = tiles.key();
        }
        checker.check("tiles of thousands of colors" + size,
                      picture(w, h, [&](int x, int y, std::uint8_t* p) {
                          const std::uint32_t c =
                              centre[static_cast<std::size_t>((x / 128 + 8 * (y / 128)) % 64)];
                          const std::uint64_t r = tiles.next();
                          for (int b = 0; b < 3; ++b) {
                              p[b] = clamp_byte(static_cast<int>(c >> (8 * b) & 0xFF) +
                                                static_cast<int>(r >> (8 * b) & 15) - 8);
                          }
                      }));
        // Posterised: a photograph whose channels keep only their top bits.
        Bytes posterised = bmpgen::make_pixels(bmpgen::Picture::photo, w, h, seed++);
        for (std::uint8_t& b : posterised) {
            b &= 0xE0;
        }
        posterised.push_back(0xEE);
        checker.check("posterised" + size, posterised);
    }
    if (large) {
        Bytes photo = bmpgen::make_pixels(bmpgen::Picture::photo, 4096, 4096, 7);
        photo.push_back(0xEE);
        checker.check("photo-like 4096 x 4096", photo);
    }
}

// --- Bitmap files. ---

bool check_file(Checker& checker, const char* name) {
    const velto::File file = velto::open_for_reading(name);
    velto::BitmapHeaders headers;
    if (!file || velto::read_bitmap_headers(file.get(), headers) != velto::HeaderRead::ok ||
        headers.info.biBitCount != 24 || headers.info.biCompression != 0 ||
        headers.info.biWidth <= 0 || headers.info.biHeight == 0) {
        std::printf("%s: not a 24-bit uncompressed bitmap\n", name);
        return false;
    }
    if (headers.info.biHeight < 0) {
        headers.info.biHeight = -headers.info.biHeight;
    }
    const velto::PixelGeometry geometry = velto::pixel_geometry(headers.info);
    const auto size = velto::pixel_buffer_size(geometry);
    if (!size) {
        std::printf("%s: too large\n", name);
        return false;
    }
    Bytes elements(static_cast<std::size_t>(*size));
    if (velto::load_pixel_rows(file.get(), velto::pixel_data_offset(headers.file), geometry,
                               elements.data()) != velto::PixelRead::ok) {
        std::printf("%s: pixel data shorter than the image\n", name);
        return false;
    }
    elements.resize(static_cast<std::size_t>(3 * geometry.elements + 1));
    checker.check(name, elements);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Checker checker;
    std::string tested;
    for (const velto::ColorKernel* kernel : velto::compiled_kernels()) {
        if (kernel->supported()) {
            checker.kernels.push_back(kernel);
            tested += std::string(" ") + kernel->name;
        }
    }
    bool large = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--large") {
            large = true;
        } else {
            files.push_back(argv[i]);
        }
    }
    bool readable = true;
    if (files.empty()) {
        one_odd_key(checker);
        few_bits(checker);
        split_lengths(checker);
        equal_groups(checker);
        digit_widths(checker);
        photographs(checker, large);
    }
    for (const char* name : files) {
        readable = check_file(checker, name) && readable;
    }
    std::printf("count check: %ld pictures, kernels%s: %ld counts differ\n", checker.pictures,
                tested.c_str(), checker.failures);
    return checker.failures == 0 && readable ? 0 : 1;
}
