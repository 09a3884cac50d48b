#include "colors/sort.h"

#include "colors/counting_sort.h"
#include "colors/distribution.h"
#include "colors/pixels.h"

#include <algorithm>
#include <bit>

namespace velto {
namespace {

// Exchange sort for parts of 2 to 4 elements: a few direct comparisons beat a split.
void sort_small(std::uint8_t* base, std::int64_t n) {
    for (std::int64_t j = 0; j + 1 < n; ++j) {
        for (std::int64_t k = j + 1; k < n; ++k) {
            if (compare_color_keys(element_at(base, j), element_at(base, k)) > 0) {
                swap_elements(element_at(base, j), element_at(base, k));
            }
        }
    }
}

void sort_part(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
               std::int32_t differing);

// Groups a part by the byte of its keys that ends at `bit` (from bit 0 where `bit` is
// below 7), then sorts each bucket. Not inlined: only its own frame holds the buckets'
// starts, not every level's.
[[gnu::noinline]] void sort_distributed(const ColorKernel& kernel, std::uint8_t* base,
                                        std::int64_t n, std::int32_t differing, int bit) {
    const int low = std::max(bit - 7, 0);
    const Buckets buckets = kernel.distribute(base, n, low);
    const std::int32_t below = differing & ~(0xFF << low);
    for (int b = 0; b < digit_values; ++b) {
        sort_part(kernel, element_at(base, buckets.start[b]),
                  buckets.start[b + 1] - buckets.start[b], below);
    }
}

// Sorts a part whose keys differ in the bits of `differing` and share all others.
void sort_part(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
               std::int32_t differing) {
    if (n <= 1 || differing == 0) {
        return;
    }
    if (n <= 4) {
        sort_small(base, n);
        return;
    }
    if (n <= slice_limit) {
        kernel.sort_slice(base, n);
        return;
    }
    if (suits_counting(n, differing)) {
        sort_by_counting(base, n, differing);
        return;
    }
    if (sort_few_colors(base, n)) {
        return;
    }
    const int bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(differing))) - 1;
    if (kernel.distribute != nullptr && n >= distribution_limit) {
        sort_distributed(kernel, base, n, differing, bit);
        return;
    }
    const Parts parts = kernel.partition(base, n, bit);
    sort_part(kernel, base, parts.split, parts.lower_differing);
    sort_part(kernel, element_at(base, parts.split), n - parts.split, parts.upper_differing);
}

} // namespace

bool suits_counting(std::int64_t n, std::int32_t differing) {
    if (differing == 0) {
        return false; // equal keys: nothing to sort
    }
    const auto bits = static_cast<std::uint32_t>(differing);
    const int span = static_cast<int>(std::bit_width(bits)) - std::countr_zero(bits);
    return span <= counted_bits_limit && std::int64_t{1} << span <= n;
}

void sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                          std::int32_t lo, std::int32_t hi) {
    if (hi - lo <= 1) {
        return;
    }
    // Keys in [lo, hi) share the bits above the highest in which lo and hi - 1 differ;
    // until the first partition, every bit below may differ. The first level's bit is not
    // learned from the keys first: most pictures split there, and where one does not, the
    // partition has moved nothing and found where the keys differ. (A distribution learns
    // nothing: its buckets are given every bit below its byte.)
    const auto range = static_cast<std::uint32_t>(lo ^ (hi - 1));
    sort_part(kernel, base, n,
              static_cast<std::int32_t>((std::uint32_t{1} << std::bit_width(range)) - 1));
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
