#include "colors/count.h"
#include "colors/kernels/color_kernel.h"
#include "colors/kernels/compiled_kernels.h"
#include "colors/pixels.h"
#include "colors/sort.h"
#include "literal_sort.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using velto_test::literal_partition;
using velto_test::literal_sort;
using Bytes = std::vector<std::uint8_t>;
using Keys = std::vector<std::int32_t>;

// --- Inputs. ---

// Elements for `keys`, with the spare byte the pixel buffer always has.
Bytes elements_of(const Keys& keys) {
    Bytes bytes(keys.size() * 3 + 1, 0xEE);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bytes[3 * i] = static_cast<std::uint8_t>(keys[i]);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(keys[i] >> 8);
        bytes[3 * i + 2] = static_cast<std::uint8_t>(keys[i] >> 16);
    }
    return bytes;
}

Keys keys_of(const Bytes& bytes) {
    Keys keys;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        keys.push_back(velto::color_key(&bytes[i]));
    }
    return keys;
}

Keys random_keys(std::size_t n, std::int32_t lo, std::int32_t range, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int32_t> key(lo, lo + range - 1);
    Keys keys(n);
    for (auto& k : keys) {
        k = key(random);
    }
    return keys;
}

// Keys of a slice at a given level: they share the bits above `bit`. The shapes are the
// ones that stress a partition: random, few distinct, all misplaced, runs, alternating,
// all on one side.
std::vector<Keys> slices_at(int bit, unsigned seed) {
    const std::int32_t size = std::int32_t{2} << bit;
    const std::int32_t lo = (0x5A5A5A & ~(size - 1)) & 0xFFFFFF;
    const std::int32_t mid = lo + size / 2;
    std::vector<Keys> slices;
    for (const std::size_t n : {5, 63, 64, 65, 129, 200, 1000, 4099}) {
        slices.push_back(random_keys(n, lo, size, seed + static_cast<unsigned>(n)));
        slices.push_back(random_keys(n, lo, std::min(size, 3), seed)); // mostly lows
        Keys reversed(n);
        Keys runs(n);
        Keys alternating(n);
        for (std::size_t i = 0; i < n; ++i) {
            reversed[i] = i < n / 3 ? mid + static_cast<std::int32_t>(i % (size / 2)) : lo;
            runs[i] = (i / 7) % 2 == 0 ? lo + static_cast<std::int32_t>(i % (size / 2)) : mid;
            alternating[i] = i % 2 == 0 ? mid : mid - 1;
        }
        Keys one_high(n, lo);
        one_high[0] = mid;
        const Keys all_high(n, mid);
        slices.insert(slices.end(), {reversed, runs, alternating, one_high, all_high});
    }
    return slices;
}

// Every kernel of this build that this processor can run; says once which it skips.
std::vector<std::pair<std::string, const velto::ColorKernel*>> kernels() {
    static const auto usable = [] {
        std::vector<std::pair<std::string, const velto::ColorKernel*>> all;
        std::string skipped;
        for (const velto::ColorKernel* kernel : velto::compiled_kernels()) {
            if (kernel->supported()) {
                all.emplace_back(kernel->name, kernel);
            } else {
                skipped += std::string(" ") + kernel->name + " (not on this processor)";
            }
        }
        for (const char* name : velto::known_kernel_names) {
            if (std::none_of(
                    velto::compiled_kernels().begin(), velto::compiled_kernels().end(),
                    [&](const velto::ColorKernel* k) { return k->name == std::string(name); })) {
                skipped += std::string(" ") + name + " (not in this build)";
            }
        }
        std::printf("kernels tested:");
        for (const auto& [name, kernel] : all) {
            std::printf(" %s", name.c_str());
        }
        std::printf("; skipped:%s\n", skipped.empty() ? " none" : skipped.c_str());
        return all;
    }();
    return usable;
}

// The tool counts with the first compiled kernel that the processor supports. Under an
// emulated processor, VELTO_EXPECT_KERNEL names the kernel that must be chosen there, and
// VELTO_LACKING_KERNEL one whose instructions the processor lacks.
TEST(Kernels, TheFirstSupportedIsChosen) {
    const auto compiled = velto::compiled_kernels();
    ASSERT_FALSE(compiled.empty());
    EXPECT_STREQ(compiled.back()->name, "portable");
    const auto first = std::find_if(compiled.begin(), compiled.end(),
                                    [](const velto::ColorKernel* k) { return k->supported(); });
    ASSERT_NE(first, compiled.end());
    EXPECT_EQ(&velto::fastest_kernel(), *first);
    if (const char* expected = std::getenv("VELTO_EXPECT_KERNEL")) {
        EXPECT_STREQ(velto::fastest_kernel().name, expected);
    }
    if (const char* lacking = std::getenv("VELTO_LACKING_KERNEL")) {
        const auto kernel =
            std::find_if(compiled.begin(), compiled.end(), [lacking](const velto::ColorKernel* k) {
                return k->name == std::string(lacking);
            });
        ASSERT_NE(kernel, compiled.end()) << lacking << " is not in this build";
        EXPECT_FALSE((*kernel)->supported()) << lacking;
        EXPECT_STRNE(velto::fastest_kernel().name, lacking);
    }
}

// --- The partition, level by level. ---

// The key bits in which keys [from, to) differ, as a partition reports them for a part.
std::int32_t differing_bits(const Keys& keys, std::int64_t from, std::int64_t to) {
    std::int32_t all = 0xFFFFFF;
    std::int32_t any = 0;
    for (auto i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to); ++i) {
        all &= keys[i];
        any |= keys[i];
    }
    return any & ~all;
}

// The partition's contract, with the literal two-cursor loop as the oracle for the split
// point: the same elements, the keys without the bit first, the bits in which each
// part's keys differ, and nothing moved when every key is on one side.
TEST(Partition, SplitsEverySliceAtItsBit) {
    for (const auto& [path, kernel] : kernels()) {
        for (int bit = 0; bit < 24; ++bit) {
            const std::int32_t size = std::int32_t{2} << bit;
            for (const Keys& keys : slices_at(bit, static_cast<unsigned>(bit))) {
                const std::int32_t mid = (keys[0] & ~(size - 1)) + size / 2;
                const auto n = static_cast<std::int64_t>(keys.size());
                Bytes literal = elements_of(keys);
                const std::int64_t lows = literal_partition(literal.data(), n, mid);
                Bytes actual = elements_of(keys);
                const velto::Parts parts = kernel->partition(actual.data(), n, bit);
                const std::string where =
                    path + ", bit " + std::to_string(bit) + ", n " + std::to_string(n);
                ASSERT_EQ(parts.split, lows) << where;
                const Keys parted = keys_of(actual);
                ASSERT_EQ(actual.back(), 0xEE) << where;
                ASSERT_TRUE(std::all_of(parted.begin(), parted.begin() + lows,
                                        [mid](std::int32_t key) { return key < mid; }))
                    << where;
                ASSERT_TRUE(std::all_of(parted.begin() + lows, parted.end(),
                                        [mid](std::int32_t key) { return key >= mid; }))
                    << where;
                Keys sorted_before = keys;
                Keys sorted_after = parted;
                std::sort(sorted_before.begin(), sorted_before.end());
                std::sort(sorted_after.begin(), sorted_after.end());
                ASSERT_EQ(sorted_after, sorted_before) << where;
                if (lows == 0 || lows == n) {
                    ASSERT_EQ(parted, keys) << where;
                }
                EXPECT_EQ(parts.lower_differing, differing_bits(parted, 0, lows)) << where;
                EXPECT_EQ(parts.upper_differing, differing_bits(parted, lows, n)) << where;
            }
        }
    }
}

// A part's key bits come from every one of its elements, wherever it stands: one key
// that alone has a bit (in each key byte), or alone lacks it, at every position. The
// keys are in place already, so the last left block holds the few lows left over after
// whole blocks, and the window's part of each side is small.
TEST(Partition, FindsTheBitThatOneKeyAloneHasOrLacks) {
    constexpr std::size_t n = 300;
    for (const auto& [path, kernel] : kernels()) {
        for (const int bit : {9, 20, 23}) {
            for (const std::size_t lows : {67, 71, 133, 229, 234}) {
                for (std::size_t odd = 0; odd < n; ++odd) {
                    for (const int odd_bit : {0, bit - 9, bit - 1}) {
                        for (const bool lacks : {false, true}) {
                            const std::int32_t below = lacks ? (std::int32_t{1} << bit) - 1 : 0;
                            Keys keys(n, below);
                            std::fill(keys.begin() + static_cast<std::ptrdiff_t>(lows), keys.end(),
                                      std::int32_t{1} << bit | below);
                            keys[odd] ^= std::int32_t{1} << odd_bit;
                            Bytes actual = elements_of(keys);
                            const velto::Parts parts = kernel->partition(actual.data(), n, bit);
                            ASSERT_EQ(parts.split, lows) << path;
                            ASSERT_EQ(keys_of(actual), keys) << path;
                            ASSERT_EQ(parts.lower_differing, differing_bits(keys, 0, parts.split))
                                << path << ", bit " << bit << ", lows " << lows << ", odd key "
                                << odd;
                            ASSERT_EQ(parts.upper_differing, differing_bits(keys, parts.split, n))
                                << path << ", bit " << bit << ", lows " << lows << ", odd key "
                                << odd;
                        }
                    }
                }
            }
        }
    }
}

// --- The distribution. ---

// Distributes `keys` by the byte from bit `shift` with every kernel and checks its
// contract: each bucket holds exactly the keys of its byte value, in ascending order of
// buckets, every element is kept, and the byte after the part is left alone.
void expect_distributed(const Keys& keys, int shift) {
    const auto n = static_cast<std::int64_t>(keys.size());
    Keys sorted_before = keys;
    std::sort(sorted_before.begin(), sorted_before.end());
    for (const auto& [path, kernel] : kernels()) {
        const std::string where = path + ", n = " + std::to_string(n);
        Bytes bytes = elements_of(keys);
        const velto::Buckets buckets = kernel->distribute(bytes.data(), n, shift);
        const Keys after = keys_of(bytes);
        ASSERT_EQ(bytes.back(), 0xEE) << where;
        ASSERT_EQ(buckets.start[0], 0) << where;
        for (int b = 0; b < velto::bucket_count; ++b) {
            const auto digit = [&](std::int32_t key) { return (key >> shift & 0xFF) == b; };
            ASSERT_EQ(buckets.start[b + 1] - buckets.start[b],
                      std::count_if(keys.begin(), keys.end(), digit))
                << where << ", bucket " << b;
            ASSERT_TRUE(std::all_of(after.begin() + buckets.start[b],
                                    after.begin() + buckets.start[b + 1], digit))
                << where << ", bucket " << b;
        }
        Keys sorted_after = after;
        std::sort(sorted_after.begin(), sorted_after.end());
        ASSERT_EQ(sorted_after, sorted_before) << where;
    }
}

// Buckets of every size around the 128 elements of a chunk: even, skewed, one and
// three; and the layouts where a bucket's last chunk reaches past its end into the next
// bucket and past the part's end.
TEST(Distribution, GroupsEveryElementByItsByte) {
    for (const std::size_t n : {0, 1, 127, 128, 129, 1000, 40000, 100003}) {
        const auto seed = static_cast<unsigned>(n);
        expect_distributed(random_keys(n, 0, velto::key_limit, seed), 16);
        expect_distributed(random_keys(n, 0, 1 << 12, seed), 5); // the top bits zero
        Keys skewed = random_keys(n, 0, velto::key_limit, seed);
        Keys one = skewed;
        Keys three = skewed;
        for (std::size_t i = 0; i < n; ++i) {
            skewed[i] &= i % 10 == 0 ? 0xFFFFFF : 0x03FFFF; // a tenth anywhere, most low
            one[i] = (one[i] & 0xFF00FF) | 0x5A00;
            three[i] = (three[i] & 0xFF) | (0x7F + static_cast<std::int32_t>(i % 3)) << 8;
        }
        expect_distributed(skewed, 16);
        expect_distributed(one, 8);
        expect_distributed(three, 8);
    }
    // Bucket 0 of 100 keys moves the next buckets' starts off the chunk grid.
    const auto buckets_of = [](std::initializer_list<std::pair<std::int32_t, std::size_t>> sizes) {
        Keys keys;
        for (const auto& [value, size] : sizes) {
            keys.insert(keys.end(), size, value << 16 | static_cast<std::int32_t>(size));
        }
        std::shuffle(keys.begin(), keys.end(), std::mt19937(static_cast<unsigned>(keys.size())));
        return keys;
    };
    for (const Keys& keys : {buckets_of({{0, 100}, {0xFF, 900}}),                 // past the end
                             buckets_of({{0, 100}, {1, 900}, {2, 10}}),           // both
                             buckets_of({{0, 100}, {1, 900}, {2, 10}, {3, 300}}), // the next
                             buckets_of({{0, 100}, {1, 1000}})}) {                // neither
        expect_distributed(keys, 16);
    }
}

// --- The whole sort. ---

// Sorts `keys` with every kernel and checks the bytes and the count against the literal
// sort.
void expect_sorted_as_literal(const Keys& keys) {
    const auto n = static_cast<std::int64_t>(keys.size());
    Bytes expected = elements_of(keys);
    literal_sort(expected.data(), n, 0, velto::key_limit);
    const Keys sorted_keys = keys_of(expected);
    ASSERT_TRUE(std::is_sorted(sorted_keys.begin(), sorted_keys.end()));
    for (const auto& [path, kernel] : kernels()) {
        Bytes actual = elements_of(keys);
        velto::sort_color_keys_with(*kernel, actual.data(), n, 0, velto::key_limit);
        ASSERT_EQ(actual, expected) << path << ", n = " << n;
    }
    const std::set<std::int32_t> distinct(keys.begin(), keys.end());
    const auto colors = std::max<std::int64_t>(1, static_cast<std::int64_t>(distinct.size()));
    EXPECT_EQ(velto::count_sorted_colors(expected.data(), n), colors);
    for (const auto& [path, kernel] : kernels()) {
        EXPECT_EQ(1 + kernel->count_changes(expected.data(), n), colors) << path << ", n = " << n;
    }
}

TEST(SortColorKeys, SortsRandomKeysOfEverySmallLength) {
    for (std::size_t n = 0; n <= 140; ++n) { // past two blocks of 64
        expect_sorted_as_literal(random_keys(n, 0, velto::key_limit, static_cast<unsigned>(n)));
        expect_sorted_as_literal(random_keys(n, 0, 3, static_cast<unsigned>(n))); // mostly equal
    }
}

TEST(SortColorKeys, SortsLargeAndAdversarialInputs) {
    expect_sorted_as_literal(random_keys(300000, 0, velto::key_limit, 1));
    expect_sorted_as_literal(random_keys(300000, 0, 300, 2));
    expect_sorted_as_literal(random_keys(100000, 0x654321, 1 << 12, 3)); // one deep range
    // Too sparse to count: the levels down to bit 19 are skipped, then partitioned.
    expect_sorted_as_literal(random_keys(20000, 0, 1 << 20, 4));

    Keys descending(5000);
    Keys halves; // the two keys either side of the first split, interleaved
    Keys ends;
    Keys single_bits;
    Keys few_colors;
    for (int i = 0; i < 5000; ++i) {
        descending[static_cast<std::size_t>(i)] = 0xFFFFFF - i * 3331;
        halves.push_back(i % 2 == 0 ? 0x800000 : 0x7FFFFF);
        ends.push_back(i % 3 == 0 ? 0 : 0xFFFFFF);
        single_bits.push_back(1 << (i % 24));
        few_colors.push_back((i / 100 % 16) * 0x111111);
    }
    for (const Keys& keys : {descending, halves, ends, single_bits, few_colors}) {
        expect_sorted_as_literal(keys);
    }
    // Six equal keys part from the rest at bit 11, where the rest go on splitting: as a
    // slice sorted whole, and as part of a larger one.
    Keys settles = {0x800, 0x800, 0x800, 0x800, 0x800, 0x800};
    for (std::int32_t k = 0; k < 14; ++k) {
        settles.push_back(13 - k);
    }
    expect_sorted_as_literal(settles);
    Keys larger = settles;
    for (int i = 0; i < 100; ++i) {
        larger.push_back(0x400000 + i * 977);
    }
    expect_sorted_as_literal(larger);
}

// Parts of a million elements or more are distributed by a byte first: the byte whose top bit is
// the highest in which the keys may differ, bit 23 or, in a narrower range, lower; then the buckets
// are sorted further.
TEST(SortColorKeys, DistributesTheLargestParts) {
    const auto n = static_cast<std::size_t>(velto::distribution_limit + 12345);
    expect_sorted_as_literal(random_keys(n, 0, velto::key_limit, 8));
    Keys skewed = random_keys(n, 0, 1 << 20, 9);
    for (std::size_t i = 0; i < n; ++i) {
        skewed[i] >>= static_cast<int>(i % 7); // mostly small keys
    }
    Keys sorted = skewed;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [path, kernel] : kernels()) {
        Bytes actual = elements_of(skewed);
        velto::sort_color_keys_with(*kernel, actual.data(), static_cast<std::int64_t>(n), 0,
                                    1 << 20);
        ASSERT_EQ(actual, elements_of(sorted)) << path;
    }
}

// Groups of 4, 5 and 6 keys that agree in their top bits, of every shared length, among
// keys spread over the whole range, in slices sorted whole and in larger ones, and among
// keys of a narrow range that are sorted by counting: the groups part from the rest at
// every depth, as parts that are compared directly, sorted as slices or counted.
TEST(SortColorKeys, SortsGroupsOfKeysThatShareTheirTopBits) {
    struct Spread {
        std::size_t n;
        std::int32_t lo;
        std::int32_t range;
    };
    for (const Spread spread :
         {Spread{0, 0, velto::key_limit}, Spread{3, 0, velto::key_limit},
          Spread{200, 0, velto::key_limit}, Spread{30000, 0, velto::key_limit},
          Spread{40000, 0x5A0000, 1 << 15}}) {
        const std::size_t n = spread.n;
        for (const std::size_t group : {4, 5, 6}) {
            for (const int shared : {1, 12, 22, 23, 24}) {
                Keys keys =
                    random_keys(n, spread.lo, spread.range, static_cast<unsigned>(n + group));
                const std::int32_t top = 0x5A5A5A & ~((std::int32_t{1} << (24 - shared)) - 1);
                for (std::size_t g = 0; g < group; ++g) {
                    const std::int32_t below =
                        shared == 24 ? 0 : (0x3C3C3 >> shared) + static_cast<std::int32_t>(g);
                    keys.insert(keys.begin() +
                                    static_cast<std::ptrdiff_t>((g * 7919) % (keys.size() + 1)),
                                top | (below & ((std::int32_t{1} << (24 - shared)) - 1)));
                }
                expect_sorted_as_literal(keys);
            }
        }
    }
}

// A part too large for a slice whose keys vary in a narrow span of bits is sorted by
// counting and written back as runs: one key of each value, and runs of one value of
// every length around the fills of the kernels (8 to 21 elements) and past the 255 that
// a counter's low byte holds; and sparse values, where counters without elements are
// crossed eight at a time, each with a multiple of 256 elements, whose low byte is zero.
TEST(SortColorKeys, CountsNarrowParts) {
    for (const std::size_t run : {1, 4, 5, 8, 9, 10, 11, 16, 17, 21, 22, 33, 255, 256, 1000}) {
        Keys keys;
        for (std::int32_t value = 0; value < 1 << 15; ++value) {
            keys.push_back(value << 8 | 0x77);
        }
        keys.insert(keys.end(), run - 1, 0x2A2A << 8 | 0x77);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(static_cast<unsigned>(run)));
        expect_sorted_as_literal(keys);
    }
    for (const std::size_t copies : {256, 512, 300}) {
        Keys sparse;
        for (std::int32_t value = 0; value < 100; ++value) {
            sparse.insert(sparse.end(), copies, 0x330000 | value * 16);
        }
        std::shuffle(sparse.begin(), sparse.end(), std::mt19937(static_cast<unsigned>(copies)));
        expect_sorted_as_literal(sparse);
    }
}

// Runs of one key, as they stand in photographs and screen captures, counted eight
// elements a step where eight are one key: runs of every length around the step, and
// around the 256 that a counter's low byte holds, in parts larger and smaller than a
// slice; and the same keys in another order.
TEST(SortColorKeys, CountsRunsOfOneKey) {
    for (const std::size_t parts : {3, 10}) {
        Keys keys;
        std::mt19937 random(static_cast<unsigned>(parts));
        for (std::size_t p = 0; p < parts; ++p) {
            for (const std::size_t run : {1, 7, 8, 9, 15, 16, 17, 255, 256, 257, 1000, 2, 3}) {
                keys.insert(keys.end(), run, static_cast<std::int32_t>(random() & 0xFFFF));
            }
        }
        expect_sorted_as_literal(keys); // 6,078 and 20,260 elements: counted
        std::shuffle(keys.begin(), keys.end(), random);
        expect_sorted_as_literal(keys);
    }
}

// A part whose keys may differ in a narrow span but which holds 2^24 elements or more is
// partitioned, not counted, since a counter counts to 2^24 - 1: after a distribution by
// the top byte, a bucket of one key 2^24 times and a hundred others (whose runs alone a
// wrapped count would write).
TEST(SortColorKeys, LeavesTheLargestNarrowPartsToPartitions) {
    Keys keys(std::size_t{1} << 24, 0x000123);
    for (std::int32_t value = 0; value < 100; ++value) {
        keys.push_back(0x800000 | value * 977);
        keys.push_back(0x000200 + value * 331);
    }
    const auto n = static_cast<std::int64_t>(keys.size());
    std::sort(keys.begin(), keys.end());
    const Bytes expected = elements_of(keys);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (const auto& [path, kernel] : kernels()) {
        Bytes actual = elements_of(keys);
        velto::sort_color_keys_with(*kernel, actual.data(), n, 0, velto::key_limit);
        ASSERT_TRUE(actual == expected) << path;
    }
}

// A part too large for a slice whose keys take few values, anywhere in the key range, is
// sorted by counting them: runs of every length (those of eight or more are crossed a
// step at a time), values in any order, as many values as the limit and one more. And a
// part sorted by counting, by span or by values, is followed by the rest of the
// elements, which its runs must not reach.
TEST(SortColorKeys, CountsPartsOfFewColors) {
    constexpr auto large = static_cast<std::size_t>(velto::slice_limit + 777);
    for (const int values : {1, 2, 16, velto::few_colors_limit, velto::few_colors_limit + 1}) {
        for (const std::size_t run : {1, 7, 8, 9, 64}) {
            std::mt19937 random(static_cast<unsigned>(values * 100 + static_cast<int>(run)));
            std::vector<std::int32_t> palette;
            palette.reserve(static_cast<std::size_t>(values));
            for (int v = 0; v < values; ++v) {
                palette.push_back(static_cast<std::int32_t>(random() & 0xFFFFFF));
            }
            Keys keys;
            while (keys.size() < large) {
                keys.insert(keys.end(), run, palette[random() % palette.size()]);
            }
            expect_sorted_as_literal(keys);
        }
    }
    for (const bool few : {false, true}) {
        // The lower part, counted, then the upper part of random keys.
        Keys keys = few ? random_keys(large, 0, 4, 5) : random_keys(large, 0x123400, 1 << 8, 6);
        for (std::int32_t& key : keys) {
            key = few ? key * 0x10101 : key;
        }
        const Keys upper = random_keys(large, 0x800000, 0x800000, 7);
        keys.insert(keys.end(), upper.begin(), upper.end());
        expect_sorted_as_literal(keys);
    }
}

// Which way each part is sorted is not in the bytes (every way sorts them the same): the
// rule itself, at the edges of each way.
TEST(SortColorKeys, ChoosesEachWayByItsRule) {
    using velto::Method;
    constexpr std::int64_t slice = velto::slice_limit;
    constexpr std::int64_t large = velto::distribution_limit;
    struct Case {
        std::int64_t n;
        std::int32_t may_differ;
        Method method;
    };
    constexpr std::int64_t floor = velto::counted_elements_floor;
    constexpr std::int64_t counted = velto::counted_elements_limit;
    for (const Case c : {
             Case{0, 0xFFFFFF, Method::none},
             Case{1, 0xFFFFFF, Method::none},
             Case{1000, 0, Method::none},
             Case{2, 1, Method::compare},
             Case{4, 0xFFFFFF, Method::compare},
             Case{5, 0xFFFFFF, Method::slice},
             Case{floor, 0xFFFF, Method::slice},
             Case{floor + 1, 0xFFFF, Method::count_span}, // 16 bits
             Case{floor + 1, 0x1FFFF, Method::slice},     // 17 bits
             Case{slice, 0xFFFFFF, Method::slice},
             Case{slice + 1, 0xFFFFFF, Method::partition},
             Case{slice + 1, 0x8001, Method::count_span},     // the span, not the bits
             Case{slice + 1, 0x1FFFF, Method::partition},     // 17 bits
             Case{slice + 1, 0x1FFFE, Method::count_span},    // 16 bits, higher
             Case{counted - 1, 0xFF0000, Method::count_span}, // the highest 8 bits
             Case{counted, 0xFF, Method::partition},          // too many to count
             Case{counted, 0xFFFF, Method::partition},        // ... and not distributed
             Case{large - 1, 0xFFFFFF, Method::partition},
             Case{large, 0xFFFFFF, Method::distribute},
             Case{large, 0x1FFFF, Method::distribute},
             Case{large, 0xFFFF, Method::count_span},
         }) {
        EXPECT_EQ(velto::method_for(c.n, c.may_differ), c.method)
            << c.n << " elements, bits " << std::hex << c.may_differ;
    }
}

// What the sort reports it did, which the benchmark's passes are: a part distributed or
// partitioned hands all its elements on, and every element ends in one final way.
TEST(SortColorKeys, ReportsTheElementsEachWayTook) {
    struct Case {
        const char* name;
        Keys keys;
        std::int32_t hi; // the keys' range is [0, hi)
        velto::SortSteps expected;
    };
    const std::int64_t large = velto::distribution_limit;
    const std::int64_t partitioned = velto::slice_limit + 1000;
    const std::vector<Case> cases = {
        {"noise",
         random_keys(static_cast<std::size_t>(large), 0, velto::key_limit, 3),
         velto::key_limit,
         {.distributed = large}},
        {"three colors",
         random_keys(static_cast<std::size_t>(large), 0x7FFFFF, 3, 4),
         velto::key_limit,
         {.few_colors = large}},
        {"17 bits",
         random_keys(static_cast<std::size_t>(partitioned), 0, 1 << 17, 5),
         1 << 17,
         {.counted = partitioned, .partitioned = partitioned}},
    };
    for (const Case& c : cases) {
        Bytes bytes = elements_of(c.keys);
        velto::SortSteps steps;
        velto::sort_color_keys_with(velto::fastest_kernel(), bytes.data(),
                                    static_cast<std::int64_t>(c.keys.size()), 0, c.hi, &steps);
        EXPECT_EQ(steps.distributed, c.expected.distributed) << c.name;
        EXPECT_EQ(steps.partitioned, c.expected.partitioned) << c.name;
        EXPECT_EQ(steps.few_colors, c.expected.few_colors) << c.name;
        if (c.expected.distributed > 0) {
            // The buckets, about 4096 elements each, are counted or sliced.
            EXPECT_EQ(steps.compared + steps.sliced + steps.counted, large) << c.name;
            EXPECT_GT(steps.counted, 0) << c.name;
            EXPECT_GT(steps.sliced, 0) << c.name;
        } else {
            EXPECT_EQ(steps.compared, c.expected.compared) << c.name;
            EXPECT_EQ(steps.sliced, c.expected.sliced) << c.name;
            EXPECT_EQ(steps.counted, c.expected.counted) << c.name;
        }
    }
}

// Which parts the few-colors sort takes is not in the bytes (every path sorts them the
// same), so its own contract is checked: up to the limit of values it sorts the part and
// says so; one value more, wherever it first appears, and it has written nothing.
TEST(SortFewColors, TakesUpToItsLimitOfValuesAndLeavesAnyMore) {
    const int limit = velto::few_colors_limit;
    for (const auto& [path, kernel] : kernels()) {
        for (const int values : {1, limit, limit + 1}) {
            for (const std::size_t last_new :
                 {std::size_t{0}, std::size_t{5000}, std::size_t{9999}}) {
                // Runs of three of the other values, and the last value once, at `last_new`.
                Keys keys(10000);
                const auto others = static_cast<std::size_t>(std::max(values - 1, 1));
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    keys[i] = static_cast<std::int32_t>(i / 3 % others) * 0x20401;
                }
                keys[last_new] = (values - 1) * 0x20401;
                Bytes bytes = elements_of(keys);
                const Bytes before = bytes;
                const bool taken =
                    kernel->sort_few_colors(bytes.data(), static_cast<std::int64_t>(keys.size()));
                EXPECT_EQ(taken, values <= limit) << path << ", " << values << " values";
                if (taken) {
                    std::sort(keys.begin(), keys.end());
                    EXPECT_EQ(keys_of(bytes), keys) << path << ", " << values << " values";
                } else {
                    EXPECT_EQ(bytes, before) << path << ", " << values << " values";
                }
            }
        }
    }
}

// Parts of 2, 3 and 4 elements that a partition cuts from a part too large for a slice
// (whose keys span too many bits to count), out of order, at the first level and
// deeper, below the split and above it: each is sorted where it stands.
TEST(SortColorKeys, SortsTheSmallPartsThatPartitionsCut) {
    constexpr auto large = static_cast<std::size_t>(velto::slice_limit + 500);
    for (const std::size_t small : {2, 3, 4}) {
        for (const std::int32_t bit : {23, 20}) {
            const std::int32_t half = std::int32_t{1} << bit;
            // The large part below the bit, and the small part above it in descending
            // order at the end, where the partition leaves it as it is.
            Keys above = random_keys(large, 0, half, static_cast<unsigned>(small));
            // The small part below the bit, descending at the start.
            Keys below = random_keys(large, half, half, static_cast<unsigned>(small + 10));
            for (std::size_t i = 0; i < small; ++i) {
                const auto step = static_cast<std::int32_t>(i);
                above.push_back(half + 0x1000 * static_cast<std::int32_t>(small) - 0x1000 * step);
                below.insert(below.begin(), 0x1000 * step);
            }
            expect_sorted_as_literal(above);
            expect_sorted_as_literal(below);
        }
    }
}

TEST(SortColorKeys, LeavesShortAndUniformSlicesAsTheyAre) {
    for (const auto& [path, kernel] : kernels()) {
        for (const std::size_t n : {0, 1}) {
            Bytes bytes = elements_of(random_keys(n, 0, velto::key_limit, 9));
            const Bytes before = bytes;
            velto::sort_color_keys_with(*kernel, bytes.data(), static_cast<std::int64_t>(n), 0,
                                        velto::key_limit);
            EXPECT_EQ(bytes, before);
        }
        // All equal: every level puts everything on one side, until the range is one value;
        // as a slice, and as a part too large for one.
        for (const std::int64_t n : {std::int64_t{1000}, velto::slice_limit + 1000}) {
            Bytes uniform = elements_of(Keys(static_cast<std::size_t>(n), 0x123456));
            const Bytes before = uniform;
            velto::sort_color_keys_with(*kernel, uniform.data(), n, 0, velto::key_limit);
            EXPECT_EQ(uniform, before) << path;
        }
    }
}

// The sort of a range narrower than the whole key range, as the literal sort of that
// range leaves it: ranges of one, two and four values, and a wider one, in slices and in
// parts too large for one.
TEST(SortColorKeys, SortsWithinAGivenRange) {
    struct Range {
        std::int32_t lo;
        std::int32_t size;
    };
    for (const auto& [path, kernel] : kernels()) {
        for (const Range range : {Range{0x654321, 1}, Range{0x654320, 2}, Range{0x654320, 4},
                                  Range{0x650000, 1 << 16}}) {
            for (const std::int64_t n : {std::int64_t{100}, velto::slice_limit + 1000}) {
                Keys keys;
                for (std::int64_t i = 0; i < n; ++i) {
                    keys.push_back(range.lo + static_cast<std::int32_t>(i * 7919 % range.size));
                }
                Bytes expected = elements_of(keys);
                literal_sort(expected.data(), n, range.lo, range.lo + range.size);
                Bytes actual = elements_of(keys);
                velto::sort_color_keys_with(*kernel, actual.data(), n, range.lo,
                                            range.lo + range.size);
                EXPECT_EQ(actual, expected) << path << ", range " << range.size << ", n " << n;
            }
        }
    }
}

// The pixel buffer ends with one spare byte. Every kernel reads and writes nothing past
// it, whatever the slice's length: slices are placed so that the spare byte is the last
// byte before a page that may not be touched.
TEST(SortColorKeys, TouchNothingPastTheSpareByte) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t span = 16 * page; // room for the longest slice below
    void* const mapped =
        mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* const start = static_cast<std::uint8_t*>(mapped);
    ASSERT_EQ(mprotect(start + span, page, PROT_NONE), 0);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 300; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {1000, 4095, 4097, 8000, velto::slice_limit,
                                   velto::slice_limit + 1, velto::slice_limit + 8});
    for (const auto& [path, kernel] : kernels()) {
        for (const std::size_t n : lengths) {
            for (const std::int32_t range : {1, 3, velto::key_limit}) {
                const Bytes bytes = elements_of(random_keys(n, 0, range, static_cast<unsigned>(n)));
                std::uint8_t* const base = start + span - bytes.size();
                std::copy(bytes.begin(), bytes.end(), base);
                velto::sort_color_keys_with(*kernel, base, static_cast<std::int64_t>(n), 0,
                                            velto::key_limit);
                kernel->count_changes(base, static_cast<std::int64_t>(n));
                EXPECT_EQ(base[3 * n], 0xEE) << path << ", n = " << n;
            }
        }
    }
    munmap(mapped, span + page);
}

TEST(SortColorKeys, FinishesFourOrFewerByComparisonAndSplitsFive) {
    for (const Keys& keys :
         {Keys{0xFFFFFF, 0x800000, 0x7FFFFF, 0}, Keys{0xFFFFFF, 0, 0x800000, 1, 0x7FFFFF}}) {
        expect_sorted_as_literal(keys);
    }
    // Four keys below the first split are finished there, while their neighbours go on
    // for a few levels more.
    Keys four_below{3, 2, 1, 0};
    for (std::int32_t i = 0; i < 65; ++i) {
        four_below.push_back(0x800000 | i << 16);
    }
    expect_sorted_as_literal(four_below);
}

} // namespace
