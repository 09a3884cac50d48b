#include "colors/sort.h"

#include "colors/pixels.h"

#include <bit>
#include <cassert>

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

// The highest bit in which keys may differ.
int top_bit(std::int32_t may_differ) {
    return static_cast<int>(std::bit_width(static_cast<std::uint32_t>(may_differ))) - 1;
}

struct Sorter {
    const ColorKernel& kernel;
    SortSteps* steps;

    void took(std::int64_t SortSteps::*way, std::int64_t n) const {
        if (steps != nullptr) {
            steps->*way += n;
        }
    }

    // Sorts a part whose keys may differ in the bits of `may_differ` and share all others.
    void sort_part(std::uint8_t* base, std::int64_t n, std::int32_t may_differ) const {
        const Method method = method_for(n, may_differ);
        switch (method) {
        case Method::none:
            return;
        case Method::compare:
            took(&SortSteps::compared, n);
            sort_small(base, n);
            return;
        case Method::slice:
            took(&SortSteps::sliced, n);
            kernel.sort_slice(base, n);
            return;
        case Method::count_span:
            took(&SortSteps::counted, n);
            kernel.sort_by_counting(base, n, may_differ);
            return;
        case Method::distribute:
        case Method::partition:
            if (kernel.sort_few_colors(base, n)) {
                took(&SortSteps::few_colors, n);
            } else if (method == Method::distribute) {
                took(&SortSteps::distributed, n);
                sort_distributed(base, n, may_differ);
            } else {
                took(&SortSteps::partitioned, n);
                const Parts parts = kernel.partition(base, n, top_bit(may_differ));
                sort_part(base, parts.split, parts.lower_differing);
                sort_part(element_at(base, parts.split), n - parts.split, parts.upper_differing);
            }
            return;
        }
    }

    // Groups a part by the byte of its keys that ends at their top bit, then sorts each
    // bucket. Not inlined: only its own frame holds the buckets' starts, not every
    // level's.
    [[gnu::noinline]] void sort_distributed(std::uint8_t* base, std::int64_t n,
                                            std::int32_t may_differ) const {
        const int shift = top_bit(may_differ) - (byte_bits - 1);
        const Buckets buckets = kernel.distribute(base, n, shift);
        const std::int32_t below = may_differ & ((std::int32_t{1} << shift) - 1);
        for (int b = 0; b < bucket_count; ++b) {
            sort_part(element_at(base, buckets.start[b]), buckets.start[b + 1] - buckets.start[b],
                      below);
        }
    }
};

} // namespace

Method method_for(std::int64_t n, std::int32_t may_differ) {
    if (n <= 1 || may_differ == 0) {
        return Method::none;
    }
    if (n <= 4) {
        return Method::compare;
    }
    const auto bits = static_cast<std::uint32_t>(may_differ);
    const int span = static_cast<int>(std::bit_width(bits)) - std::countr_zero(bits);
    if (span <= counted_bits_limit && n > counted_elements_floor && n < counted_elements_limit) {
        return Method::count_span;
    }
    if (n <= slice_limit) {
        return Method::slice;
    }
    return span > counted_bits_limit && n >= distribution_limit ? Method::distribute
                                                                : Method::partition;
}

void sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                          std::int32_t lo, std::int32_t hi, SortSteps* steps) {
    assert(0 <= lo && hi <= key_limit);
    if (hi - lo <= 1) {
        return; // one value at most: the keys are all the same
    }
    // Keys in [lo, hi) share the bits above the highest in which lo and hi - 1 differ,
    // and may differ in that one and any below. The first level's bit is not learned
    // from the keys first: most pictures split there, and where one does not, the
    // partition has moved nothing and found where the keys differ. (A distribution
    // learns nothing: its buckets' keys may differ in every bit below its byte in which
    // the part's may.)
    const auto range = static_cast<std::uint32_t>(lo ^ (hi - 1));
    const Sorter sorter{kernel, steps};
    sorter.sort_part(base, n,
                     static_cast<std::int32_t>((std::uint32_t{1} << std::bit_width(range)) - 1));
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
