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

// Its masks have a bit for every element of a slice.
static_assert(slice_limit <= 64);

VELTO_ALWAYS_INLINE std::uint64_t first_bits(int count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Bits [from, to) of a mask, for 0 <= from < to <= 64.
VELTO_ALWAYS_INLINE std::uint64_t bit_range(int from, int to) {
    return (~std::uint64_t{0} << from) & (~std::uint64_t{0} >> (64 - to));
}

// Reads the keys of `n` elements; the byte after them may be read. Kernels with vector
// instructions read and write many keys at a time instead.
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

// The exchange sort of a segment of 2 to 4 keys: every pair, the first against each
// later one; without branches, since on noisy pictures each comparison is a coin flip. Written as
// the sort of 4 keys whose pairs past the segment's end leave both keys as they are, so that no
// branch depends on the segment's length: the array has room past the last segment.
VELTO_ALWAYS_INLINE void sort_small_keys(std::uint32_t* key, int n) {
    const auto order_within = [&](int i, int j) {
        const std::uint32_t a = key[i];
        const std::uint32_t b = key[j];
        const bool inside = j < n;
        key[i] = inside ? std::min(a, b) : a;
        key[j] = inside ? std::max(a, b) : b;
    };
    order_within(0, 1);
    order_within(0, 2);
    order_within(0, 3);
    order_within(1, 2);
    order_within(1, 3);
    order_within(2, 3);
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

// The segments of a slice that are still partitioned, 5 keys or more each.
struct Segments {
    int count = 0;
    std::uint8_t from[slice_limit / 5];
    std::uint8_t to[slice_limit / 5];

    VELTO_ALWAYS_INLINE void add(int segment_from, int segment_to) {
        from[count] = static_cast<std::uint8_t>(segment_from);
        to[count] = static_cast<std::uint8_t>(segment_to);
        ++count;
    }

    // A part of a split segment, if it is still to be partitioned.
    VELTO_ALWAYS_INLINE void add_if_large(int segment_from, int segment_to) {
        if (segment_to - segment_from >= 5) {
            add(segment_from, segment_to);
        }
    }
};

// Sorts the `n` (5 to 64) elements at `base`, whose keys share every bit above `bit`,
// from recursion level `depth`, and returns the deepest level reached, as the recursion
// over the elements would. A segment of 5 or more keys is partitioned at each level as
// the two cursors would partition it; one of 2 to 4 is finished by comparison at the
// end. Steps has `std::uint64_t key_bits(const std::uint32_t* keys, int n, int bit)`
// (bit i is key bit `bit` of key i, for an array of at least 64 keys), `int count(std::uint64_t)`
// (set bits), and load_keys and store_keys with the contracts of those above.
template <typename Steps>
VELTO_ALWAYS_INLINE int sort_slice(const Steps& steps, std::uint8_t* base, int n, int bit,
                                   int depth) {
    alignas(64) std::uint32_t key[slice_limit + 3] = {};
    steps.load_keys(base, n, key);
    const std::uint64_t all = first_bits(n);
    // Bit i marks where a segment begins; each ends where the next begins.
    std::uint64_t starts = 1;
    Segments partitioned;
    partitioned.add(0, n);
    int deepest = depth;
    while (bit >= 0 && partitioned.count > 0) {
        deepest = std::max(deepest, depth + 1);
        const std::uint64_t set = steps.key_bits(key, n, bit);
        // Key i with the bit clear is bit 63 - i, so that each segment's lows are taken
        // from its end as the lowest bits of this mask.
        const std::uint64_t clear_from_end = blocks::reverse_bits(~set & all);
        Segments next;
        bool split = false;
        for (int s = 0; s < partitioned.count; ++s) {
            const int from = partitioned.from[s];
            const int to = partitioned.to[s];
            const int middle = from + steps.count(~set & bit_range(from, to));
            if (middle == from || middle == to) {
                next.add(from, to); // every key on one side: nothing moves at this level
                continue;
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
            starts |= std::uint64_t{1} << middle;
            split = true;
            next.add_if_large(from, middle);
            next.add_if_large(middle, to);
        }
        partitioned = next;
        if (split) {
            --bit;
            ++depth;
            continue;
        }
        // No segment split at this bit: go straight to the highest bit at which one does.
        // Segments whose keys are all equal never split, and would go on to the last
        // level.
        std::uint32_t differ = 0;
        Segments unequal;
        for (int s = 0; s < partitioned.count; ++s) {
            const std::uint32_t segment_differ =
                differing_key_bits(key, partitioned.from[s], partitioned.to[s]);
            if (segment_differ == 0) {
                deepest = std::max(deepest, depth + bit + 1);
            } else {
                unequal.add(partitioned.from[s], partitioned.to[s]);
            }
            differ |= segment_differ;
        }
        partitioned = unequal;
        differ &= (std::uint32_t{1} << bit) - 1;
        if (differ == 0) {
            break;
        }
        const int next_bit = static_cast<int>(std::bit_width(differ)) - 1;
        depth += bit - next_bit;
        bit = next_bit;
    }
    // Finish the segments of 2 to 4 keys.
    for (std::uint64_t left = starts; left != 0;) {
        const int from = std::countr_zero(left);
        left &= left - 1;
        const int to = left != 0 ? std::countr_zero(left) : n;
        if (to - from >= 2 && to - from <= 4) {
            sort_small_keys(key + from, to - from);
        }
    }
    steps.store_keys(key, n, base);
    return deepest;
}

} // namespace velto::slices
