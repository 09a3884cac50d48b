#pragma once

// The sort of a whole slice of 5 to slice_limit elements, shared by the kernels like the
// block loop: each kernel instantiates it in its own file with its own steps.
//
// Each key is its element's three bytes, so the sorted keys, stored back once, are the
// sorted elements. Nothing reads a slice between its partitions, so the slice is sorted
// on its keys by counting, a few passes in all whatever its depth, and only the deepest
// level its partitions would reach is worked out from the sorted keys.

#include "colors/kernels/block_loop.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velto::slices {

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

// The bits in which the `n` keys differ.
VELTO_ALWAYS_INLINE std::uint32_t differing_key_bits(const std::uint32_t* key, int n) {
    std::uint32_t all = 0xFFFFFF;
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i) {
        all &= key[i];
        any |= key[i];
    }
    return all ^ any;
}

// Each pass sorts by a digit of 6 to 11 bits, with at most about as many counters as
// keys: larger slices take fewer passes, and the counters stay in the nearest cache
// beside the keys.
inline constexpr int narrowest_digit = 6;
inline constexpr int widest_digit = 11;
inline constexpr int most_passes = (24 + narrowest_digit - 1) / narrowest_digit;

// Sorts the `n` keys at `key` by the bits of `differing` (all others are the same in
// every key), a digit a pass from the lowest, each pass stable; `spare` has room for `n`
// keys. Returns where the sorted keys are: `key` or `spare`.
VELTO_ALWAYS_INLINE std::uint32_t* sort_keys(std::uint32_t* key, std::uint32_t* spare, int n,
                                             std::uint32_t differing) {
    const int low = std::countr_zero(differing);
    const int width = static_cast<int>(std::bit_width(differing)) - low;
    const int widest = std::clamp(static_cast<int>(std::bit_width(static_cast<unsigned>(n))) - 1,
                                  narrowest_digit, widest_digit);
    const int passes = (width + widest - 1) / widest;
    const int digit_bits = (width + passes - 1) / passes;
    const int buckets = 1 << digit_bits;
    const std::uint32_t digit_mask = static_cast<std::uint32_t>(buckets) - 1;
    // Every pass's counts in one reading of the keys.
    std::uint32_t count[most_passes][1 << widest_digit];
    for (int p = 0; p < passes; ++p) {
        std::fill_n(count[p], buckets, 0U);
    }
    for (int i = 0; i < n; ++i) {
        const std::uint32_t digits = key[i] >> low;
        for (int p = 0; p < passes; ++p) {
            ++count[p][(digits >> (p * digit_bits)) & digit_mask];
        }
    }
    std::uint32_t* from = key;
    std::uint32_t* to = spare;
    for (int p = 0; p < passes; ++p) {
        const int shift = low + p * digit_bits;
        std::uint32_t* const start = count[p];
        // A digit that is the same in every key moves nothing.
        if (start[(from[0] >> shift) & digit_mask] == static_cast<std::uint32_t>(n)) {
            continue;
        }
        std::uint32_t sum = 0;
        for (int d = 0; d < buckets; ++d) {
            const std::uint32_t c = start[d];
            start[d] = sum;
            sum += c;
        }
        for (int i = 0; i < n; ++i) {
            to[start[(from[i] >> shift) & digit_mask]++] = from[i];
        }
        std::swap(from, to);
    }
    return from;
}

// The smallest XOR of two of the `n` sorted keys four apart (5 or more keys).
VELTO_ALWAYS_INLINE std::uint32_t closest_of_five(const std::uint32_t* key, int n) {
    std::uint32_t closest = ~std::uint32_t{0};
    for (int i = 0; i + 4 < n; ++i) {
        closest = std::min(closest, key[i] ^ key[i + 4]);
    }
    return closest;
}

// Sorts the `n` (5 to slice_limit) elements at `base`, whose keys share every bit above
// `bit`, from recursion level `depth`, and returns the deepest level reached, as the
// recursion over the elements would. Steps has load_keys and store_keys with the
// contracts of those above (they may read and write whole vectors of keys within the
// arrays' room past `n`).
template <typename Steps>
VELTO_ALWAYS_INLINE int sort_slice(const Steps& steps, std::uint8_t* base, int n, int bit,
                                   int depth) {
    alignas(64) std::uint32_t key[slice_limit + 16];
    alignas(64) std::uint32_t spare[slice_limit + 16];
    steps.load_keys(base, n, key);
    const std::uint32_t differing = differing_key_bits(key, n);
    if (differing == 0) {
        return depth + 1 + bit; // every key the same: nothing moves
    }
    const std::uint32_t* const sorted = sort_keys(key, spare, n, differing);
    steps.store_keys(sorted, n, base);
    return deepest_level_of(closest_of_five(sorted, n), bit, depth);
}

} // namespace velto::slices
