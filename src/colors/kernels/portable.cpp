// The portable kernel: plain C++ for any processor and any byte order.
#include "colors/kernels/block_loop.h"
#include "colors/kernels/slice_loop.h"
#include "colors/kernels/words.h"

#include <bit>

namespace velto {
namespace {

using words::group_elements;
using words::load_word;

// Classification reads 8 elements (three words) at a time. The lanes (bytes) that hold
// key byte c of the 8 elements lie in different lanes of each word, so masked and merged
// they make one word, one lane per element. Shifted so that the wanted bit is bit 0 of
// each lane, one multiplication moves each lane's bit to its element's place in the top
// byte, in either order: one product term per lane and element, no two at the same bit,
// so nothing carries.
struct KeyByteLanes {
    std::uint64_t lanes[3];      // bit 0 of the lanes of each word that hold the key byte
    std::uint64_t multiplier[2]; // one term per lane, [order]
};

constexpr std::uint64_t lane_ones = 0x0101010101010101ULL;

constexpr KeyByteLanes key_byte_lanes(int key_byte) {
    KeyByteLanes k{};
    for (int word = 0; word < 3; ++word) {
        for (int lane = 0; lane < 8; ++lane) {
            const int at = 8 * word + lane;
            if (at % 3 == key_byte) {
                const int element = at / 3;
                k.lanes[word] |= std::uint64_t{1} << (8 * lane);
                k.multiplier[0] |= std::uint64_t{1} << (56 + element - 8 * lane);
                k.multiplier[1] |= std::uint64_t{1} << (56 + 7 - element - 8 * lane);
            }
        }
    }
    return k;
}

constexpr KeyByteLanes lanes_of[3] = {key_byte_lanes(0), key_byte_lanes(1), key_byte_lanes(2)};

// Every lane is some element's, and every combination of lanes lands exactly on its
// elements' bits.
constexpr bool gathers_are_exact() {
    for (int key_byte = 0; key_byte < 3; ++key_byte) {
        const KeyByteLanes& k = lanes_of[key_byte];
        if ((k.lanes[0] | k.lanes[1] | k.lanes[2]) != lane_ones || (k.lanes[0] & k.lanes[1]) != 0 ||
            (k.lanes[1] & k.lanes[2]) != 0 || (k.lanes[0] & k.lanes[2]) != 0) {
            return false;
        }
        for (int order = 0; order < 2; ++order) {
            for (int subset = 0; subset < 256; ++subset) {
                std::uint64_t x = 0;
                std::uint64_t expected = 0;
                for (int word = 0; word < 3; ++word) {
                    for (int lane = 0; lane < 8; ++lane) {
                        const int at = 8 * word + lane;
                        if ((subset >> lane & 1) != 0 && at % 3 == key_byte) {
                            x |= std::uint64_t{1} << (8 * lane);
                            expected |= std::uint64_t{1} << (order == 0 ? at / 3 : 7 - at / 3);
                        }
                    }
                }
                if (((x * k.multiplier[order]) >> 56) != expected) {
                    return false;
                }
            }
        }
    }
    return true;
}

static_assert(gathers_are_exact());

// The lanes of one key byte of a group, merged into one word.
struct Merged {
    std::uint64_t lanes[3];

    [[nodiscard]] std::uint64_t of(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2) const {
        return (w0 & lanes[0]) | (w1 & lanes[1]) | (w2 & lanes[2]);
    }
};

// Bit 0 of each lane of a merged word, as 8 bits in the given order.
template <blocks::Order order>
std::uint64_t gather_bits(std::uint64_t merged, int key_byte) {
    return ((merged & lane_ones) *
            lanes_of[key_byte].multiplier[order == blocks::Order::forward ? 0 : 1]) >>
           56;
}

// Blocks classified in plain C++, 8 elements (three words) at a time: the lanes of the
// key byte merged into one word, shifted so that the bit is bit 0 of each lane, and
// gathered by one multiplication. Pairs are swapped one at a time.
struct PortableClassifier {
    int bit;
    Merged key_lanes;

    explicit PortableClassifier(int level_bit)
        : bit(level_bit), key_lanes{{lanes_of[level_bit >> 3].lanes[0],
                                     lanes_of[level_bit >> 3].lanes[1],
                                     lanes_of[level_bit >> 3].lanes[2]}} {}

    // Without a popcount instruction, which baseline x86-64 lacks.
    static int count(std::uint64_t bits) { return words::popcount(bits); }

    template <blocks::Order order>
    [[nodiscard]] std::uint64_t classify(const std::uint8_t* elements, int count) const {
        const int shift = bit & 7;
        std::uint64_t set = 0;
        int i = 0;
        for (; i + group_elements <= count; i += group_elements) {
            const std::uint8_t* group = elements + i * element_bytes;
            const std::uint64_t x =
                key_lanes.of(load_word(group) >> shift, load_word(group + 8) >> shift,
                             load_word(group + 16) >> shift);
            const int at = order == blocks::Order::forward ? i : count - group_elements - i;
            set |= gather_bits<order>(x, bit >> 3) << at;
        }
        // The last elements of a short block, one by one.
        for (; i < count; ++i) {
            const auto key = static_cast<std::uint64_t>(color_key(elements + i * element_bytes));
            set |= ((key >> bit) & 1U) << (order == blocks::Order::forward ? i : count - 1 - i);
        }
        return set;
    }
};

using PortableSteps = blocks::SwapInMemory<PortableClassifier, words::ElementKeyBits>;

Parts partition_portable(std::uint8_t* base, std::int64_t n, int bit) {
    PortableSteps steps(bit);
    return blocks::partition(steps, base, n);
}

// Neighbours that differ, among elements sorted by key. Where one color lasts 64
// elements or more, equal ends mean that everything between is equal too, and the run is
// crossed 64 elements a step; elsewhere the word at element j is compared with the word
// one element on: their bytes 0-2 differ when elements j and j + 1 do, bytes 3-5 when
// j + 1 and j + 2 do. Counted without branches: on a noisy image each one is a coin flip.
std::int64_t count_changes_portable(const std::uint8_t* base, std::int64_t n) {
    constexpr std::uint64_t first = 0xFFFFFF;
    constexpr std::uint64_t second = first << 24;
    constexpr std::int64_t run_step = 64;
    const auto at = [base](std::int64_t j) { return base + j * element_bytes; };
    std::int64_t changes = 0;
    std::int64_t j = 0;
    while (j + run_step + 1 < n) {
        const std::int64_t end = j + run_step; // the pairs of elements j to end
        if (compare_color_keys(at(j), at(end)) == 0) {
            j = end;
            continue;
        }
        for (; j < end; j += 2) { // the later word ends inside element j + 3 <= end + 1 < n
            const std::uint64_t change = load_word(at(j)) ^ load_word(at(j + 1));
            changes += ((change & first) != 0 ? 1 : 0) + ((change & second) != 0 ? 1 : 0);
        }
    }
    for (; j + 1 < n; ++j) {
        changes += compare_color_keys(at(j), at(j + 1)) != 0 ? 1 : 0;
    }
    return changes;
}

struct PortableKeySteps {
    static void load_keys(const std::uint8_t* base, int n, std::uint32_t* key) {
        slices::load_keys(base, n, key);
    }

    static void store_keys(const std::uint32_t* key, int n, std::uint8_t* base) {
        slices::store_keys(key, n, base);
    }
};

int sort_slice_portable(std::uint8_t* base, int n, int bit, int depth) {
    return slices::sort_slice(PortableKeySteps{}, base, n, bit, depth);
}

} // namespace

const ColorKernel& portable_kernel() {
    static constexpr ColorKernel kernel{"portable",          [] { return true; },
                                        partition_portable,  count_changes_portable,
                                        sort_slice_portable, sort_by_counting};
    return kernel;
}

} // namespace velto
