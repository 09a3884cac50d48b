#pragma once

// The sort of a whole slice of up to slice_limit elements, written once for every
// kernel and compiled in each kernel's file with its way of moving keys (see
// instructions.h).
//
// An element is its key, so the sorted keys, stored back once, are the sorted elements:
// the slice is read once into an array of keys, sorted there by a few counting passes,
// and written back once.

#include "colors/kernels/instructions.h"

namespace velto::kernels {
namespace {

// Each pass sorts by a digit of at most 6 to 11 bits, by the slice's size, with at most
// about as many counters as keys: larger slices take fewer passes, and the counters stay
// in the nearest cache beside the keys.
inline constexpr int narrowest_digit = 6;
inline constexpr int widest_digit = 11;
inline constexpr int most_passes = (24 + narrowest_digit - 1) / narrowest_digit;

// Sorts the `n` keys at `key` by the bits of `differing` (all others are the same in
// every key), a digit a pass from the lowest, each pass stable; `spare` has room for `n`
// keys. Returns where the sorted keys are: `key` or `spare`.
inline std::uint32_t* sort_keys(std::uint32_t* key, std::uint32_t* spare, int n,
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

// Sorts the `n` (at most slice_limit) elements at `base` in place.
template <KernelInstructions I>
void sort_slice(std::uint8_t* base, std::int64_t n) {
    assert(n >= 1 && n <= slice_limit);
    // 128 KiB on the stack, and sort_keys' counters more: within the sort's bound (sort.h).
    alignas(64) std::uint32_t key[slice_limit];
    alignas(64) std::uint32_t spare[slice_limit];
    const auto count = static_cast<int>(n);
    // Keys are moved keys_per_move at a time where the kernel can, the rest one by one.
    int grouped = 0;
    if constexpr (MovesKeys<I>) {
        grouped = count - count % I::keys_per_move;
        for (int i = 0; i < grouped; i += I::keys_per_move) {
            I::load_keys(element_at(base, i), key + i);
        }
    }
    std::uint32_t all = 0xFFFFFF;
    std::uint32_t any = 0;
    for (int i = 0; i < count; ++i) {
        // A kernel's key moves may leave anything in a word's top byte, where the last
        // pass's digit may reach.
        key[i] = i < grouped ? key[i] & 0xFFFFFF
                             : static_cast<std::uint32_t>(color_key(element_at(base, i)));
        all &= key[i];
        any |= key[i];
    }
    const std::uint32_t differing = any & ~all;
    if (differing == 0) {
        return; // every key the same: nothing moves
    }
    const std::uint32_t* const sorted = sort_keys(key, spare, count, differing);
    if constexpr (MovesKeys<I>) {
        for (int i = 0; i < grouped; i += I::keys_per_move) {
            I::store_keys(sorted + i, element_at(base, i));
        }
    }
    for (int i = grouped; i < count; ++i) {
        set_color_key(element_at(base, i), sorted[i]);
    }
}

} // namespace
} // namespace velto::kernels
