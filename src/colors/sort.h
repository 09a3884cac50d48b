#pragma once

#include "colors/kernels/color_kernel.h"

#include <cstdint>

namespace velto {

// Sorts the `n` elements at `base` into ascending color key order, in place, given that
// every key lies in [lo, hi) (0 <= lo < hi <= 0x1000000). One thread; beside the
// elements it needs at most sort_stack_bytes of stack, and nothing else. The byte after
// the elements must be readable; it is never written.
//
// An element is its key, so every correct sort leaves the same bytes, and each part is
// sorted whichever way is fastest for it (method_for, below). A part's keys share every
// bit outside a set of bits in which they may differ: at the start, the highest bit in
// which lo and hi - 1 differ and every bit below; after a partition, exactly the bits in
// which each of its two parts' keys differ, which it reports; after a distribution, the
// part's bits below the byte.
void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi);

// The elements that each way of sorting took, summed over the parts of one sort. A
// distribution or a partition takes all of its part's elements and hands them on.
struct SortSteps {
    std::int64_t compared = 0;
    std::int64_t sliced = 0;
    std::int64_t counted = 0;    // by the values of their span
    std::int64_t few_colors = 0; // by the values they take
    std::int64_t distributed = 0;
    std::int64_t partitioned = 0;
};

// The same sort with a given kernel (for tests and benchmarks), adding what it did to
// `steps` if given.
void sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                          std::int32_t lo, std::int32_t hi, SortSteps* steps = nullptr);

// The ways to sort a part.
enum class Method {
    none,       // nothing to do
    compare,    // exchange sort by direct comparison
    slice,      // the kernel's slice sort (ColorKernel::sort_slice)
    count_span, // a counter for every value of the keys' span (ColorKernel::sort_by_counting)
    // A part whose keys take at most few_colors_limit values is counted by its values
    // (ColorKernel::sort_few_colors); any other is split and its parts sorted on their own:
    distribute, // grouped by the byte of its keys that ends at their top bit
    partition,  // partitioned at the top bit in which its keys may differ
};

// The sort's rule: how a part of `n` elements whose keys may differ in the bits of
// `may_differ` is sorted.
//   none        fewer than two elements, or no bit in which keys may differ
//   compare     up to 4 elements: a few comparisons beat any split
//   count_span  the bits lie within a span of at most counted_bits_limit bits, and the
//               part has more than counted_elements_floor elements and fewer than
//               counted_elements_limit
//   slice       any other part of up to slice_limit elements
//   distribute  the bits span more than counted_bits_limit, and the part has
//               distribution_limit elements or more
//   partition   any other part
Method method_for(std::int64_t n, std::int32_t may_differ);

// The sort's settings.

// Parts of up to this many elements, that are not counted, are sorted whole by the
// kernel's slice sort: their keys and a copy of them stay in the nearer caches.
inline constexpr std::int64_t slice_limit = 16384;

// A part is sorted by counting when its keys may differ only within a span of at most
// this many neighbouring bits (a counter for every value of the span) and it has more
// than counted_elements_floor elements (fewer cost more to count than to sort as a
// slice, where each of them has a value of its own) and fewer than
// counted_elements_limit (the counters count to 2^24 - 1).
inline constexpr int counted_bits_limit = 16;
inline constexpr std::int64_t counted_elements_floor = 4096;
inline constexpr std::int64_t counted_elements_limit = std::int64_t{1} << 24;

// A larger part whose keys take at most this many values is sorted by one reading that
// learns them and one writing of runs; the reading gives up at the next value.
inline constexpr int few_colors_limit = 64;

// A part of at least this many elements whose keys may differ in more than
// counted_bits_limit bits, and whose keys are not few colors, is grouped by a byte of its
// keys in about two passes, where eight levels of partitions would take eight.
// Smaller parts, which the caches hold, are partitioned. Its byte ends at the top bit in
// which its keys may differ, so its buckets' keys may differ in at most 16 bits: with
// counted_bits_limit at least 16, each bucket is sliced or counted (or, past
// counted_elements_limit, partitioned), never distributed again, and the sort's stack
// holds one distribution at most.
inline constexpr std::int64_t distribution_limit = std::int64_t{1} << 20;
static_assert(counted_bits_limit + byte_bits >= 24, "a bucket is never distributed again");

// The most stack the sort takes below its caller's frame: measured by velto-stack-check
// (run by scripts/memory.sh, which fails beyond this bound) over sorts that take every
// way, at most 198,999 bytes (194 KiB, with GCC 12 at -O2), most of it the counting
// sort's counters (192 KiB); a slice sort takes 161 KiB, a distribution 142.
inline constexpr std::int64_t sort_stack_bytes = std::int64_t{210} * 1024;

} // namespace velto
