#include "colors/sort.h"

#include "colors/kernels/block_loop.h"
#include "colors/pixels.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace velto {
namespace {

template <typename Byte>
Byte* element(Byte* base, std::int64_t index) {
    return base + index * element_bytes;
}

// Exchange sort for slices of 2 to 4 elements: a few direct comparisons beat a split.
void sort_small(std::uint8_t* base, std::int64_t n) {
    for (std::int64_t j = 0; j + 1 < n; ++j) {
        for (std::int64_t k = j + 1; k < n; ++k) {
            if (compare_color_keys(element(base, j), element(base, k)) > 0) {
                blocks::swap_elements(element(base, j), element(base, k));
            }
        }
    }
}

int split(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit, int depth,
          Counters& count);

// The highest bit of a nonzero mask.
int top_bit_of(std::int32_t bits) {
    return static_cast<int>(std::bit_width(static_cast<std::uint32_t>(bits))) - 1;
}

// Sorts a slice at recursion level `depth` whose keys share every bit above `bit` and
// differ in the bits of `differing` (none above `bit`). Returns the deepest level
// reached.
//
// Levels whose bit is the same in every key put all elements on one side and move
// nothing: the sort goes straight to the first level that splits, the highest bit in
// which the keys differ. With none, the keys are all equal, and the levels down to a
// single value move nothing either. Each partition finds where its two parts differ, so
// no level costs a pass of its own to find. A part whose keys differ in a span of bits
// narrow enough for counters, no more of them than elements, is sorted by counting.
int sort_slice_of(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
                  std::int32_t differing, int depth, Counters& count) {
    if (n <= 1) {
        return depth;
    }
    if (n <= 4) {
        sort_small(base, n);
        return depth;
    }
    if (n <= slice_limit) {
        return kernel.sort_slice(base, static_cast<int>(n), bit, depth);
    }
    if (differing == 0) {
        return depth + bit + 1;
    }
    const auto bits = static_cast<std::uint32_t>(differing);
    const int span = static_cast<int>(std::bit_width(bits)) - std::countr_zero(bits);
    if (span <= counted_bits_limit && std::int64_t{1} << span <= n) {
        return kernel.sort_by_counting(base, n, bit, differing, depth, count);
    }
    const int split_bit = top_bit_of(differing);
    return split(kernel, base, n, split_bit, depth + (bit - split_bit), count);
}

// Partitions a slice at `bit` (at recursion level `depth`) and sorts both parts.
int split(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit, int depth,
          Counters& count) {
    const Parts parts = kernel.partition(base, n, bit);
    if (bit == 0) {
        return depth + 1;
    }
    return std::max(
        sort_slice_of(kernel, base, parts.lows, bit - 1, parts.lower_differing, depth + 1, count),
        sort_slice_of(kernel, element(base, parts.lows), n - parts.lows, bit - 1,
                      parts.upper_differing, depth + 1, count));
}

} // namespace

int sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                         std::int32_t lo, std::int32_t hi) {
    if (hi - lo <= 1 || n <= 1) {
        return 0;
    }
    const int top_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(hi - lo))) - 2;
    if (n <= 4) {
        sort_small(base, n);
        return 0;
    }
    if (n <= slice_limit) {
        return kernel.sort_slice(base, static_cast<int>(n), top_bit, 0);
    }
    // The first level is partitioned without looking first: most images split there, and
    // where one does not, the partition has moved nothing and found where the keys differ.
    Counters count;
    return split(kernel, base, n, top_bit, 0, count);
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
