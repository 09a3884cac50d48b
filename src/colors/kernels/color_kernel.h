#pragma once

// The inner loops of the sort and the count, behind one narrow interface: a portable
// kernel that runs anywhere, and kernels for processors' vector instructions. Each
// lives in a file of its own in this folder; the build compiles the ones VELTO_KERNELS
// names, and the first of those that the processor supports is used.

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace velto {

// Slices of up to this many elements are sorted whole by the kernel's slice sort, on
// their keys. Its keys and their copy stay in the nearer caches.
inline constexpr int slice_limit = 16384;

// What a partition leaves: where its upper part starts, and the key bits in which each
// part's elements differ (none for an empty part), which is where that part's next
// split can be.
struct Parts {
    std::int64_t lows;
    std::int32_t lower_differing;
    std::int32_t upper_differing;
};

// One partition of a slice whose keys share every bit above `bit`, around the middle
// of their range: the elements with key bit `bit` clear go first. Leaves the slice
// exactly as two cursors closing in from both ends leave it (unchanged when every key
// is on one side). The byte after the slice must be readable and writable (the next
// element, or the pixel buffer's spare byte); it keeps its value.
using PartitionFn = Parts (*)(std::uint8_t* base, std::int64_t n, int bit);

// How many neighbours differ in key among the `n` elements at `base`, sorted by key.
using CountChangesFn = std::int64_t (*)(const std::uint8_t* base, std::int64_t n);

// Sorts a slice of 5 to slice_limit elements whose keys share every bit above `bit`, whole, from
// recursion level `depth`, leaving it as its partitions would; returns the deepest level they
// would reach. The byte after the slice must be readable and writable; it keeps its value.
using SortSliceFn = int (*)(std::uint8_t* base, int n, int bit, int depth);

// The deepest level reached by the partitions of a part of 5 or more keys that share
// every bit above `bit`, from level `depth`, given the smallest XOR of two sorted keys four
// apart: a part of 5 or more keys is partitioned again, one of 4 or fewer is not, and five
// sorted keys are in one part k levels down exactly when the first and last agree in the
// k bits from `bit` down.
inline int deepest_level_of(std::uint32_t closest, int bit, int depth) {
    const int agreeing = bit + 1 - static_cast<int>(std::bit_width(closest));
    return depth + 1 + (agreeing < bit ? agreeing : bit);
}

// A part larger than a slice whose keys differ only within this many neighbouring bits,
// with at least one element for each value of those bits, is sorted by counting.
inline constexpr int counted_bits_limit = 16;

// Counters for the parts sorted by counting, grown once a sort needs them.
using Counters = std::vector<std::uint32_t>;

// Sorts a part of `n` elements whose keys share every bit above `bit` and every bit
// outside the span of the `differing` bits, from recursion level `depth`, by counting
// the keys' values in that span (at most counted_bits_limit bits) and writing the keys
// back in order, in place; returns the deepest level its partitions would reach.
using SortByCountingFn = int (*)(std::uint8_t* base, std::int64_t n, int bit,
                                 std::int32_t differing, int depth, Counters& count);

// The counting sort of every kernel: it reads each element once and writes runs.
int sort_by_counting(std::uint8_t* base, std::int64_t n, int bit, std::int32_t differing, int depth,
                     Counters& count);

struct ColorKernel {
    const char* name;
    // Whether this processor has the instructions the kernel uses.
    bool (*supported)();
    PartitionFn partition;
    CountChangesFn count_changes;
    SortSliceFn sort_slice;
    SortByCountingFn sort_by_counting;
};

// Runs on any processor; always compiled in.
const ColorKernel& portable_kernel();

// For x86-64 processors with AVX2, BMI1 and POPCNT, and with AVX-512 F, BW, VBMI and
// VBMI2, BMI2 and POPCNT; defined in builds that compile them.
const ColorKernel& avx2_kernel();
const ColorKernel& avx512_kernel();

// Every kernel of this build, the fastest first; the portable one is last.
std::span<const ColorKernel* const> compiled_kernels();

// The first compiled kernel that this processor supports, chosen once.
const ColorKernel& fastest_kernel();

} // namespace velto
