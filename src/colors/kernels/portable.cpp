// The portable kernel: plain C++ for any processor and any byte order.
#include "colors/kernels/block_loop.h"
#include "colors/kernels/words.h"

#include <bit>

namespace velto {
namespace {

using blocks::BlockClass;
using words::group_elements;
using words::load_word;

// Portable classification, 8 elements (three words) at a time: the key bit of every
// byte lane is gathered into one byte by a multiplication, and a table turns the lanes
// that hold the wanted key byte into the bits of their elements.
struct LaneTables {
    // element_bits[w][key_byte][lanes]: the elements (0..7 of the group) whose key byte
    // `key_byte` lies in a lane of word w set in `lanes`.
    std::uint8_t element_bits[3][3][256];
    std::uint8_t ones[256];
};

constexpr LaneTables lane_tables() {
    LaneTables t{};
    for (int w = 0; w < 3; ++w) {
        for (int key_byte = 0; key_byte < 3; ++key_byte) {
            for (int lanes = 0; lanes < 256; ++lanes) {
                int bits = 0;
                for (int q = 0; q < 8; ++q) {
                    const int at = 8 * w + q;
                    if ((lanes >> q & 1) != 0 && at % 3 == key_byte) {
                        bits |= 1 << (at / 3);
                    }
                }
                t.element_bits[w][key_byte][lanes] = static_cast<std::uint8_t>(bits);
            }
        }
    }
    for (int v = 0; v < 256; ++v) {
        t.ones[v] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(v)));
    }
    return t;
}

constexpr LaneTables lanes = lane_tables();

// Bit `shift` of each byte of a word, as the 8 bits of a byte: each product term lands
// on its own bit, so nothing carries.
std::uint32_t lane_bits(std::uint64_t word, int shift) {
    return static_cast<std::uint32_t>(
        (((word >> shift) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
}

// The block steps in plain C++.
struct PortableSteps {
    int bit;

    // Key bit `key_bit` of the 8 elements whose three words are given.
    static std::uint32_t group_bits(const std::uint64_t (&words)[3], int key_bit) {
        const int key_byte = key_bit >> 3;
        const int shift = key_bit & 7;
        return lanes.element_bits[0][key_byte][lane_bits(words[0], shift)] |
               lanes.element_bits[1][key_byte][lane_bits(words[1], shift)] |
               lanes.element_bits[2][key_byte][lane_bits(words[2], shift)];
    }

    template <blocks::Order order>
    BlockClass classify(const std::uint8_t* elements, int count) const {
        BlockClass result{0, 0, 0};
        const int next = bit > 0 ? bit - 1 : 0;
        int i = 0;
        for (; i + group_elements <= count; i += group_elements) {
            const std::uint8_t* group = elements + i * element_bytes;
            const std::uint64_t words[3] = {load_word(group), load_word(group + 8),
                                            load_word(group + 16)};
            const std::uint32_t set = group_bits(words, bit);
            const std::uint32_t next_clear = ~group_bits(words, next) & 0xFF;
            result.set |= std::uint64_t{set} << i;
            result.lower += lanes.ones[next_clear & ~set & 0xFF];
            result.upper += lanes.ones[next_clear & set];
        }
        // The last elements of a short block, one by one.
        for (; i < count; ++i) {
            const std::int32_t key = color_key(elements + i * element_bytes);
            const auto set = static_cast<unsigned>(key >> bit) & 1U;
            const unsigned next_clear = ~static_cast<unsigned>(key >> next) & 1U;
            result.set |= std::uint64_t{set} << i;
            result.lower += static_cast<int>(next_clear & ~set & 1U);
            result.upper += static_cast<int>(next_clear & set);
        }
        if (bit == 0) {
            result.lower = result.upper = 0;
        }
        if (order == blocks::Order::reverse) {
            result.set = blocks::reverse_elements(result.set, count);
        }
        return result;
    }

    static void swap_pairs(std::uint8_t* left, std::uint64_t& highs, std::uint8_t* right,
                           int right_count, std::uint64_t& lows) {
        blocks::swap_pairs_one_by_one(left, highs, right, right_count, lows);
    }
};

NextSplits partition_portable(std::uint8_t* base, std::int64_t n, int bit, std::int64_t lows) {
    return blocks::partition(PortableSteps{bit}, base, n, lows);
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

} // namespace

const ColorKernel& portable_kernel() {
    static constexpr ColorKernel kernel{"portable", [] { return true; }, partition_portable,
                                        count_changes_portable};
    return kernel;
}

} // namespace velto
