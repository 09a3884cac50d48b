#include "colors/sort.h"

#include "colors/kernels/block_loop.h"
#include "colors/kernels/words.h"
#include "colors/pixels.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace velto {
namespace {

using words::group_elements;
using words::load_word;

template <typename Byte>
Byte* element(Byte* base, std::int64_t index) {
    return base + index * element_bytes;
}

// Exchange sort for slices of 2 to 4 elements: a few direct comparisons beat a split.
void sort_small(std::uint8_t* base, std::int64_t n) {
    for (std::int64_t j = 0; j + 1 < n; ++j) {
        for (std::int64_t k = j + 1; k < n; ++k) {
            if (compare_color_keys(element(base, j), element(base, k)) > 0) {
                blocks::swap_elements(element(base, j), element(base, k));
            }
        }
    }
}

// Bits that differ between the keys of a slice.
std::int32_t differing_bits(const std::uint8_t* base, std::int64_t n) {
    std::uint64_t all[3] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
    std::uint64_t any[3] = {0, 0, 0};
    std::int64_t i = 0;
    for (; i + group_elements <= n; i += group_elements) {
        const std::uint8_t* group = element(base, i);
        for (std::ptrdiff_t w = 0; w < 3; ++w) {
            const std::uint64_t word = load_word(group + 8 * w);
            all[w] &= word;
            any[w] |= word;
        }
    }
    std::int32_t key_all = 0xFFFFFF;
    std::int32_t key_any = 0;
    if (i > 0) {
        for (int p = 0; p < 24; ++p) {
            const int shift = 8 * (p % 3);
            key_all &= static_cast<std::int32_t>(((all[p / 8] >> (8 * (p % 8))) & 0xFF) << shift) |
                       (0xFFFFFF ^ (0xFF << shift));
            key_any |= static_cast<std::int32_t>(((any[p / 8] >> (8 * (p % 8))) & 0xFF) << shift);
        }
    }
    for (; i < n; ++i) {
        const std::int32_t key = color_key(element(base, i));
        key_all &= key;
        key_any |= key;
    }
    return key_all ^ key_any;
}

// How many keys of a slice have key bit `bit` clear. The bit is summed in the byte
// lanes of a word, so no popcount instruction is needed.
std::int64_t count_clear(const std::uint8_t* base, std::int64_t n, int bit) {
    const int key_byte = bit >> 3;
    const int shift = bit & 7;
    std::uint64_t lanes[3] = {0, 0, 0}; // the byte lanes that hold the bit, in each word
    for (int p = 0; p < 24; ++p) {
        if (p % 3 == key_byte) {
            lanes[p / 8] |= std::uint64_t{1} << (8 * (p % 8));
        }
    }
    const auto lane_total = [](std::uint64_t sums) {
        sums = (sums & 0x00FF00FF00FF00FFULL) + ((sums >> 8) & 0x00FF00FF00FF00FFULL);
        return static_cast<std::int64_t>((sums * 0x0001000100010001ULL) >> 48);
    };
    std::int64_t set = 0;
    std::int64_t i = 0;
    while (i + group_elements <= n) {
        // Each group adds at most 3 to a lane: fold before a lane can pass 255.
        std::uint64_t sums = 0;
        for (int g = 0; g < 85 && i + group_elements <= n; ++g, i += group_elements) {
            const std::uint8_t* group = element(base, i);
            for (std::ptrdiff_t w = 0; w < 3; ++w) {
                sums += (load_word(group + 8 * w) >> shift) & lanes[w];
            }
        }
        set += lane_total(sums);
    }
    for (; i < n; ++i) {
        set += (color_key(element(base, i)) >> bit) & 1;
    }
    return n - set;
}

// Slices of up to this many elements are sorted whole by the kernel, on their keys.
constexpr std::int64_t slice_limit = 64;

// --- Larger slices, partitioned in place by the kernel. ---

int sort_known(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
               std::int64_t lows, int depth);

// A slice whose keys share every bit above `bit`, at recursion level `depth`, with its
// split point not yet known.
int sort_unknown(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
                 int depth) {
    // A range of one value means every key in the slice is already the same.
    if (bit < 0 || n <= 1) {
        return depth;
    }
    if (n <= 4) {
        sort_small(base, n);
        return depth;
    }
    if (n <= slice_limit) {
        return kernel.sort_slice(base, static_cast<int>(n), bit, depth);
    }
    // Levels whose bit is the same in every key put all elements on one side and move
    // nothing: go straight to the first level that splits. With no such level the keys
    // are all equal, and the levels down to a single value move nothing either.
    const std::int32_t differ = differing_bits(base, n) & ((std::int32_t{2} << bit) - 1);
    if (differ == 0) {
        return depth + bit + 1;
    }
    const int split_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(differ))) - 1;
    return sort_known(kernel, base, n, split_bit, count_clear(base, n, split_bit),
                      depth + (bit - split_bit));
}

int sort_known(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
               std::int64_t lows, int depth) {
    if (n <= 1) {
        return depth;
    }
    if (n <= 4) {
        sort_small(base, n);
        return depth;
    }
    if (n <= slice_limit) {
        return kernel.sort_slice(base, static_cast<int>(n), bit, depth);
    }
    if (lows == 0 || lows == n) {
        return sort_unknown(kernel, base, n, bit - 1, depth + 1);
    }
    const NextSplits next = kernel.partition(base, n, bit, lows);
    if (bit == 0) {
        return depth + 1;
    }
    return std::max(
        sort_known(kernel, base, lows, bit - 1, next.lower, depth + 1),
        sort_known(kernel, element(base, lows), n - lows, bit - 1, next.upper, depth + 1));
}

} // namespace

int sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                         std::int32_t lo, std::int32_t hi) {
    if (hi - lo <= 1) {
        return 0;
    }
    const int top_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(hi - lo))) - 2;
    // Most images split at the first level: counting its split point is one pass, where
    // looking for the first level that splits would be two.
    return sort_known(kernel, base, n, top_bit, count_clear(base, n, top_bit), 0);
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
