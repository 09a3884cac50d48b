// The portable kernel: plain C++ for any processor and any byte order.
#include "colors/kernels/block_loop.h"
#include "colors/kernels/slice_loop.h"
#include "colors/kernels/words.h"

#include <bit>

namespace velto {
namespace {

using blocks::BlockClass;
using words::group_elements;
using words::load_word;

// Classification reads 8 elements (three words) at a time. In word w, the lanes (bytes)
// that hold key byte c of some element are masked out, shifted so that the wanted bit is
// bit 0 of each, and one multiplication moves each lane's bit to its element's place in
// the top byte: one product term per lane and element, no two at the same bit, so
// nothing carries.
struct Gather {
    std::uint64_t lanes;      // bit 0 of each lane that holds the key byte
    std::uint64_t multiplier; // one term per such lane
};

// Element e of the group goes to bit e, or to bit 7 - e in reverse order.
constexpr Gather gather(int word, int key_byte, blocks::Order order) {
    Gather g{0, 0};
    for (int lane = 0; lane < 8; ++lane) {
        const int at = 8 * word + lane;
        if (at % 3 == key_byte) {
            const int element = at / 3;
            const int target = order == blocks::Order::forward ? element : 7 - element;
            g.lanes |= std::uint64_t{1} << (8 * lane);
            g.multiplier |= std::uint64_t{1} << (56 + target - 8 * lane);
        }
    }
    return g;
}

struct GatherTable {
    Gather of[2][3][3]; // [order][key byte][word]
};

constexpr GatherTable gather_table() {
    GatherTable t{};
    for (int order = 0; order < 2; ++order) {
        for (int key_byte = 0; key_byte < 3; ++key_byte) {
            for (int word = 0; word < 3; ++word) {
                t.of[order][key_byte][word] = gather(
                    word, key_byte, order == 0 ? blocks::Order::forward : blocks::Order::reverse);
            }
        }
    }
    return t;
}

constexpr GatherTable gathers = gather_table();

// Every combination of a word's lanes lands exactly on its elements' bits.
constexpr bool gathers_are_exact() {
    for (int order = 0; order < 2; ++order) {
        for (int key_byte = 0; key_byte < 3; ++key_byte) {
            for (int word = 0; word < 3; ++word) {
                const Gather& g = gathers.of[order][key_byte][word];
                for (int subset = 0; subset < 256; ++subset) {
                    std::uint64_t x = 0;
                    std::uint64_t expected = 0;
                    for (int lane = 0; lane < 8; ++lane) {
                        const int at = 8 * word + lane;
                        if ((subset >> lane & 1) != 0 && at % 3 == key_byte) {
                            x |= std::uint64_t{1} << (8 * lane);
                            expected |= std::uint64_t{1} << (order == 0 ? at / 3 : 7 - at / 3);
                        }
                    }
                    if (((x * g.multiplier) >> 56) != expected) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

static_assert(gathers_are_exact());

// Key bit `key_bit` of the 8 elements whose three words are given, as 8 bits.
template <blocks::Order order>
std::uint64_t group_bits(const std::uint64_t (&words)[3], int key_bit) {
    const Gather(&g)[3] = gathers.of[order == blocks::Order::forward ? 0 : 1][key_bit >> 3];
    const int shift = key_bit & 7;
    return (((words[0] >> shift) & g[0].lanes) * g[0].multiplier |
            ((words[1] >> shift) & g[1].lanes) * g[1].multiplier |
            ((words[2] >> shift) & g[2].lanes) * g[2].multiplier) >>
           56;
}

// Blocks classified in plain C++. Pairs are swapped one at a time.
struct PortableClassifier {
    int bit;

    // The key bit (in the given order) and the next bit (in element order) of a block.
    template <blocks::Order order>
    BlockClass classify(const std::uint8_t* elements, int count) const {
        std::uint64_t set = 0;
        std::uint64_t next_set = 0;
        const int next = bit > 0 ? bit - 1 : 0;
        int i = 0;
        for (; i + group_elements <= count; i += group_elements) {
            const std::uint8_t* group = elements + i * element_bytes;
            const std::uint64_t words[3] = {load_word(group), load_word(group + 8),
                                            load_word(group + 16)};
            const int at = order == blocks::Order::forward ? i : count - group_elements - i;
            set |= group_bits<order>(words, bit) << at;
            next_set |= group_bits<blocks::Order::forward>(words, next) << i;
        }
        // The last elements of a short block, one by one.
        std::uint64_t forward_set = order == blocks::Order::forward ? set : 0;
        for (; i < count; ++i) {
            const auto key = static_cast<std::uint64_t>(color_key(elements + i * element_bytes));
            const int at = order == blocks::Order::forward ? i : count - 1 - i;
            set |= ((key >> bit) & 1U) << at;
            next_set |= ((key >> next) & 1U) << i;
        }
        if (bit == 0) {
            return {set, 0, 0};
        }
        // The counts need the key bit in element order too.
        forward_set = order == blocks::Order::forward ? set : blocks::reverse_elements(set, count);
        const std::uint64_t next_clear = ~next_set & blocks::first_elements(count);
        return {set, words::popcount(next_clear & ~forward_set),
                words::popcount(next_clear & forward_set)};
    }
};

NextSplits partition_portable(std::uint8_t* base, std::int64_t n, int bit, std::int64_t lows) {
    blocks::SwapInMemory<PortableClassifier> steps{PortableClassifier{bit}};
    return blocks::partition(steps, base, n, lows);
}

// Two neighbour pairs per step: the word at element j against the word one element on.
// Their bytes 0-2 differ when elements j and j + 1 do, bytes 3-5 when j + 1 and j + 2
// do. Counted without branches: on a noisy image each one is a coin flip.
std::int64_t count_changes_portable(const std::uint8_t* base, std::int64_t n) {
    constexpr std::uint64_t first = 0xFFFFFF;
    constexpr std::uint64_t second = first << 24;
    std::int64_t changes = 0;
    std::int64_t j = 0;
    for (; j + 3 < n; j += 2) { // the later word ends inside element j + 3
        const std::uint8_t* const e = base + j * element_bytes;
        const std::uint64_t change = load_word(e) ^ load_word(e + element_bytes);
        changes += ((change & first) != 0 ? 1 : 0) + ((change & second) != 0 ? 1 : 0);
    }
    for (; j + 1 < n; ++j) {
        changes += compare_color_keys(base + j * element_bytes, base + (j + 1) * element_bytes) != 0
                       ? 1
                       : 0;
    }
    return changes;
}

struct PortableKeySteps {
    // Built from the last key down, so that each step shifts by one.
    static std::uint64_t key_bits(const std::uint32_t (&keys)[64], int n, int bit) {
        std::uint64_t bits = 0;
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((keys[i] >> bit) & 1U);
        }
        return bits;
    }

    static int count(std::uint64_t bits) { return words::popcount(bits); }
};

int sort_slice_portable(std::uint8_t* base, int n, int bit, int depth) {
    return slices::sort_slice(PortableKeySteps{}, base, n, bit, depth);
}

} // namespace

const ColorKernel& portable_kernel() {
    static constexpr ColorKernel kernel{"portable", [] { return true; }, partition_portable,
                                        count_changes_portable, sort_slice_portable};
    return kernel;
}

} // namespace velto
