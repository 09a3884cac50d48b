#pragma once

// The sort written out literally, two cursors and all: the reference that every kernel
// must match byte for byte, at every level.

#include "colors/pixels.h"

#include <algorithm>
#include <cstdint>

// The reference is not what the fuzzer explores: its comparisons are left out of the
// fuzzer's tracing, which would otherwise take most of its time.
#if defined(__clang__)
#define VELTO_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define VELTO_UNTRACED
#endif

namespace velto_test {

inline std::uint8_t* element_at(std::uint8_t* base, std::int64_t i) {
    return base + 3 * i;
}

inline void literal_swap(std::uint8_t* a, std::uint8_t* b) {
    std::swap_ranges(a, a + 3, b);
}

// Returns where the upper part starts.
VELTO_UNTRACED inline std::int64_t literal_partition(std::uint8_t* base, std::int64_t n,
                                                     std::int32_t mid) {
    std::int64_t j = 0;
    std::int64_t i = n - 1;
    for (;;) {
        while (j <= i && velto::color_key(element_at(base, j)) < mid) {
            ++j;
        }
        while (i > j && velto::color_key(element_at(base, i)) >= mid) {
            --i;
        }
        if (i <= j) {
            return j;
        }
        literal_swap(element_at(base, j), element_at(base, i));
    }
}

VELTO_UNTRACED inline void literal_sort(std::uint8_t* base, std::int64_t n, std::int32_t lo,
                                        std::int32_t hi) {
    if (hi - lo <= 1 || n <= 1) {
        return;
    }
    if (n <= 4) {
        for (std::int64_t j = 0; j + 1 < n; ++j) {
            for (std::int64_t k = j + 1; k < n; ++k) {
                if (velto::compare_color_keys(element_at(base, j), element_at(base, k)) > 0) {
                    literal_swap(element_at(base, j), element_at(base, k));
                }
            }
        }
        return;
    }
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::int64_t j = literal_partition(base, n, mid);
    literal_sort(base, j, lo, mid);
    literal_sort(element_at(base, j), n - j, mid, hi);
}

} // namespace velto_test
