#pragma once

#include "colors/kernels/color_kernel.h"

#include <cstdint>

namespace velto {

// Sorts the `n` elements at `base` into ascending color key order, in place, given that
// every key lies in [lo, hi) (0 <= lo < hi <= 0x1000000). One thread; beside the
// elements it needs about 400 KB of stack, and nothing else. The byte after the elements
// must be readable and writable; it keeps its value.
//
// An element is its key, so every correct sort leaves the same bytes, and a part may be
// sorted whichever way is fastest for it. The range is halved level by level, a part at
// a time: a part's keys share the bits above the level, and the partition reports the
// bits in which each of its two parts' keys differ, so a level whose bit every key
// shares is skipped. A part of up to 4 elements is sorted by direct comparison, one of
// up to slice_limit whole by the kernel's slice sort, a larger one whose keys differ in a
// narrow span by counting (suits_counting) or whose keys take few values by counting
// those; one of distribution_limit elements or more is grouped by the byte of its keys
// whose top bit is the highest in which they may differ, on kernels that distribute, and
// any other is partitioned by the kernel at that bit.
void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi);

// The same sort with a given kernel (for tests and benchmarks).
void sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                          std::int32_t lo, std::int32_t hi);

// The sort's settings.

// Parts of up to this many elements are sorted whole by the kernel's slice sort: their
// keys and a copy of them stay in the nearer caches.
inline constexpr std::int64_t slice_limit = 16384;

// A larger part is sorted by counting when its keys differ only within a span of at
// most this many neighbouring bits, and it has at least as many elements as the span
// has values: a counter for every value of the span, 256 KiB at most.
inline constexpr int counted_bits_limit = 16;

// A larger part whose keys take at most this many values is sorted by one reading that
// learns them and one writing of runs; the reading gives up at the next value.
inline constexpr int few_colors_limit = 64;

// A part of at least this many elements that is neither counted nor of few colors is
// grouped by a byte of its keys in about two passes, where eight levels of partitions
// would take eight (on kernels that distribute: see ColorKernel). Smaller parts, which
// the caches hold, are partitioned.
inline constexpr std::int64_t distribution_limit = std::int64_t{1} << 20;

// Whether a part of `n` elements, more than slice_limit, whose keys differ in the bits of
// `differing`, is sorted by counting. (The benchmark's pass count asks too.)
bool suits_counting(std::int64_t n, std::int32_t differing);

} // namespace velto
