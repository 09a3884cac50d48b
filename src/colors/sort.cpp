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

// --- Larger slices, partitioned in place by the kernel. ---

int sort_known(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
               std::int64_t lows, int depth);

// A slice whose keys share every bit above `bit`, at recursion level `depth`, with its
// split point not yet known.
int sort_unknown(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
                 int depth) {
    // A range of one value means every key in the slice is already the same.
    if (bit < 0 || n <= 1) {
        return depth;
    }
    if (n <= 4) {
        sort_small(base, n);
        return depth;
    }
    if (n <= slice_limit) {
        return kernel.sort_slice(base, static_cast<int>(n), bit, depth);
    }
    // Levels whose bit is the same in every key put all elements on one side and move
    // nothing: go straight to the first level that splits. With no such level the keys
    // are all equal, and the levels down to a single value move nothing either. That
    // level is most often this one, whose split point the same pass counts.
    const SliceScan scan = kernel.scan(base, n, bit);
    const std::int32_t differ = scan.differing & ((std::int32_t{2} << bit) - 1);
    if (differ == 0) {
        return depth + bit + 1;
    }
    const int split_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(differ))) - 1;
    const std::int64_t lows = split_bit == bit ? scan.clear : kernel.scan(base, n, split_bit).clear;
    return sort_known(kernel, base, n, split_bit, lows, depth + (bit - split_bit));
}

int sort_known(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n, int bit,
               std::int64_t lows, int depth) {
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
    if (lows == 0 || lows == n) {
        return sort_unknown(kernel, base, n, bit - 1, depth + 1);
    }
    const NextSplits next = kernel.partition(base, n, bit, lows);
    if (bit == 0) {
        return depth + 1;
    }
    return std::max(
        sort_known(kernel, base, lows, bit - 1, next.lower, depth + 1),
        sort_known(kernel, element(base, lows), n - lows, bit - 1, next.upper, depth + 1));
}

} // namespace

int sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                         std::int32_t lo, std::int32_t hi) {
    if (hi - lo <= 1) {
        return 0;
    }
    const int top_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(hi - lo))) - 2;
    // Most images split at the first level: counting its split point is one pass, where
    // looking for the first level that splits would be two.
    return sort_known(kernel, base, n, top_bit, kernel.scan(base, n, top_bit).clear, 0);
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
