#pragma once

// The loop that sorts a slice of 5 to 64 elements, shared by the kernels like the block
// loop: each kernel instantiates it in its own file with its own steps.
//
// Each key is its element's three bytes, so partitioning the keys exactly as the
// elements would be partitioned, and storing them back once, leaves the same bytes for a
// fraction of the work. The slice is read once into a local array; its subtree is
// sorted level by level, one mask of the level's bit serving every part of the slice at
// that level; and the keys are written back once.

#include "colors/kernels/block_loop.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velto::slices {

inline constexpr int slice_limit = 64;

VELTO_ALWAYS_INLINE std::uint64_t first_bits(int count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Bits [from, to) of a mask.
VELTO_ALWAYS_INLINE std::uint64_t bit_range(int from, int to) {
    return first_bits(to) & ~first_bits(from);
}

// Reads the keys of `n` elements; the byte after them may be read.
VELTO_ALWAYS_INLINE void load_keys(const std::uint8_t* base, int n, std::uint32_t* key) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::uint8_t* const at = base + 3 * i;
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t word = 0;
            std::memcpy(&word, at, 4);
            key[i] = word & 0xFFFFFF;
        } else {
            key[i] = static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16);
        }
    }
}

// Writes the keys back. Each four-byte store also writes the next element's first byte,
// which the next store writes again; the last element is stored in three bytes.
VELTO_ALWAYS_INLINE void store_keys(const std::uint32_t* key, int n, std::uint8_t* base) {
    std::ptrdiff_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < n; ++i) {
            std::memcpy(base + 3 * i, &key[i], 4);
        }
    }
    for (; i < n; ++i) {
        std::uint8_t* const at = base + 3 * i;
        at[0] = static_cast<std::uint8_t>(key[i]);
        at[1] = static_cast<std::uint8_t>(key[i] >> 8);
        at[2] = static_cast<std::uint8_t>(key[i] >> 16);
    }
}

// Exchange sort without branches: on noisy pictures each comparison is a coin flip.
VELTO_ALWAYS_INLINE void sort_small_keys(std::uint32_t* key, int n) {
    for (int j = 0; j + 1 < n; ++j) {
        for (int k = j + 1; k < n; ++k) {
            const std::uint32_t low = std::min(key[j], key[k]);
            key[k] = std::max(key[j], key[k]);
            key[j] = low;
        }
    }
}

// The bits in which the keys of [from, to) differ.
VELTO_ALWAYS_INLINE std::uint32_t differing_key_bits(const std::uint32_t* key, int from, int to) {
    std::uint32_t all = 0xFFFFFF;
    std::uint32_t any = 0;
    for (int i = from; i < to; ++i) {
        all &= key[i];
        any |= key[i];
    }
    return all ^ any;
}

// The segments of a slice at one level: bit i of `starts` marks where one begins, and
// it ends where the next begins, or at the slice's end.
struct Segments {
    int count = 0;
    std::uint8_t from[slice_limit];
    std::uint8_t to[slice_limit];
};

VELTO_ALWAYS_INLINE void list_segments(std::uint64_t starts, int n, Segments& segments) {
    segments.count = 0;
    while (starts != 0) {
        const int from = std::countr_zero(starts);
        starts &= starts - 1;
        const int to = starts != 0 ? std::countr_zero(starts) : n;
        segments.from[segments.count] = static_cast<std::uint8_t>(from);
        segments.to[segments.count] = static_cast<std::uint8_t>(to);
        ++segments.count;
    }
}

// Sorts the `n` (5 to 64) elements at `base`, whose keys share every bit above `bit`,
// from recursion level `depth`, and returns the deepest level reached, as the recursion
// over the elements would. A segment of 5 or more keys is partitioned at each level as
// the two cursors would partition it; one of 2 to 4 is finished by comparison at the
// end. Steps has `std::uint64_t key_bits(const std::uint32_t (&keys)[64], int n, int
// bit)` (bit i is key bit `bit` of key i) and `int count(std::uint64_t)` (set bits).
template <typename Steps>
VELTO_ALWAYS_INLINE int sort_slice(const Steps& steps, std::uint8_t* base, int n, int bit,
                                   int depth) {
    alignas(64) std::uint32_t key[slice_limit] = {};
    load_keys(base, n, key);
    const std::uint64_t all = first_bits(n);
    std::uint64_t starts = 1;
    std::uint64_t settled = 0; // the starts of segments whose keys are all equal
    Segments segments;
    list_segments(starts, n, segments);
    int deepest = depth;
    for (bool partitioning = true; bit >= 0 && partitioning;) {
        const std::uint64_t set = steps.key_bits(key, n, bit);
        // Key i with the bit clear is bit 63 - i, so that each segment's lows are taken
        // from its end as the lowest bits of this mask.
        const std::uint64_t clear_from_end = blocks::reverse_bits(~set & all);
        std::uint64_t split_at = 0;
        partitioning = false;
        for (int s = 0; s < segments.count; ++s) {
            const int from = segments.from[s];
            const int to = segments.to[s];
            if (to - from < 5 || (settled >> from & 1) != 0) {
                continue;
            }
            partitioning = true;
            const int middle = from + steps.count(~set & bit_range(from, to));
            if (middle == from || middle == to) {
                continue; // every key on one side: nothing moves at this level
            }
            std::uint64_t highs = set & bit_range(from, middle);
            std::uint64_t lows = clear_from_end & bit_range(64 - to, 64 - middle);
            while (highs != 0) {
                const auto i = static_cast<unsigned>(std::countr_zero(highs));
                const auto j = 63U - static_cast<unsigned>(std::countr_zero(lows));
                std::swap(key[i], key[j]);
                highs &= highs - 1;
                lows &= lows - 1;
            }
            split_at |= std::uint64_t{1} << middle;
        }
        if (!partitioning) {
            break;
        }
        deepest = std::max(deepest, depth + 1);
        if (split_at != 0) {
            starts |= split_at;
            list_segments(starts, n, segments);
            --bit;
            ++depth;
            continue;
        }
        // No segment splits at this bit: go straight to the highest bit at which one
        // does. Segments whose keys are all equal never split, and would go on to the
        // last level.
        std::uint32_t differ = 0;
        for (int s = 0; s < segments.count; ++s) {
            const int from = segments.from[s];
            if (segments.to[s] - from < 5 || (settled >> from & 1) != 0) {
                continue;
            }
            const std::uint32_t segment_differ = differing_key_bits(key, from, segments.to[s]);
            if (segment_differ == 0) {
                deepest = std::max(deepest, depth + bit + 1);
                settled |= std::uint64_t{1} << from;
            }
            differ |= segment_differ;
        }
        differ &= (std::uint32_t{1} << bit) - 1;
        if (differ == 0) {
            break;
        }
        const int next = static_cast<int>(std::bit_width(differ)) - 1;
        depth += bit - next;
        bit = next;
    }
    for (int s = 0; s < segments.count; ++s) {
        if (segments.to[s] - segments.from[s] <= 4) {
            sort_small_keys(key + segments.from[s], segments.to[s] - segments.from[s]);
        }
    }
    store_keys(key, n, base);
    return deepest;
}

} // namespace velto::slices
