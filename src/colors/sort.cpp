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

// Slices of up to this many elements are sorted whole by the kernel, on their keys.
constexpr std::int64_t slice_limit = 64;

// The highest bit of a nonzero mask.
int top_bit_of(std::int32_t bits) {
    return static_cast<int>(std::bit_width(static_cast<std::uint32_t>(bits))) - 1;
}

// Sorts a slice at recursion level `depth` whose keys share every bit above `bit`, and
// differ in the bits of `differing` (none above `bit`); `clear` of its elements have key
// bit `bit` clear. Returns the deepest level reached.
//
// Levels whose bit is the same in every key put all elements on one side and move
// nothing: the sort goes straight to the first level that splits, the highest bit in
// which the keys differ. With none, the keys are all equal, and the levels down to a
// single value move nothing either. Each partition finds where its two parts differ, so
// only a level below the next one needs a pass of its own, to count its split point.
int sort_slice_of(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
                  std::int64_t clear, std::int32_t differing, int depth) {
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
    const int split_bit = top_bit_of(differing);
    const std::int64_t lows = split_bit == bit ? clear : kernel.scan(base, n, split_bit).clear;
    depth += bit - split_bit;
    const NextSplits next = kernel.partition(base, n, split_bit, lows);
    if (split_bit == 0) {
        return depth + 1;
    }
    return std::max(sort_slice_of(kernel, base, lows, split_bit - 1, next.lower,
                                  next.lower_differing, depth + 1),
                    sort_slice_of(kernel, element(base, lows), n - lows, split_bit - 1,
                                  next.upper, next.upper_differing, depth + 1));
}

} // namespace

int sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                         std::int32_t lo, std::int32_t hi) {
    if (hi - lo <= 1) {
        return 0;
    }
    const int top_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(hi - lo))) - 2;
    // One pass finds where the keys differ, and counts the split point of the first level,
    // which is most often the level that splits.
    const SliceScan scan = kernel.scan(base, n, top_bit);
    return sort_slice_of(kernel, base, n, top_bit, scan.clear,
                         scan.differing & ((std::int32_t{2} << top_bit) - 1), 0);
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
