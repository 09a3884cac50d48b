#pragma once

// The partition of a part at one key bit, a block of 64 elements at a time from both
// ends, written once for every kernel and compiled in each kernel's file with its own
// block steps (see instructions.h).

#include "colors/kernels/instructions.h"
#include "colors/kernels/key_bits.h"

namespace velto::kernels {

// What the block loop needs of a kernel: blocks taken from both ends, pairs of their
// misplaced elements swapped, and the key bits of each part's settled elements. The
// masks are the steps' own: the block loop only tells whether one is empty, and hands it
// back to swap_pairs.
template <typename S>
concept BlockSteps = requires(S steps, std::uint8_t* block, const std::uint8_t* run,
                              std::uint64_t& mask, std::int64_t count, Side side) {
    // A whole block from the left, or from the right: the elements that belong in the
    // other part, none of them swapped yet. Taking a block settles the one taken on the
    // same side before it, which the loop has moved past.
    { steps.take_left(block) } -> std::same_as<std::uint64_t>;
    { steps.take_right(block) } -> std::same_as<std::uint64_t>;
    // Swaps the k-th misplaced element of the left block with the k-th of the right
    // block, counted from the block's end, for as many pairs as both have, as two
    // closing cursors swap them; clears the bits of the pairs.
    steps.swap_pairs(mask, mask);
    // Writes back whatever the steps hold, without settling the current blocks.
    steps.release();
    // A run of elements that stay in the part `side`.
    steps.settle(run, count, side);
    { steps.differing(side) } -> std::same_as<std::int32_t>;
};

namespace {

// The two cursors of the partition, literally: j from the start over keys without the
// bit, i from the end over keys with it, swapping where both stop. Returns where the
// upper part starts.
inline std::int64_t partition_one_by_one(std::uint8_t* base, std::int64_t n, int bit) {
    const auto has_bit = [base, bit](std::int64_t at) {
        return (color_key(element_at(base, at)) >> bit & 1) != 0;
    };
    std::int64_t j = 0;
    std::int64_t i = n - 1;
    for (;;) {
        while (j <= i && !has_bit(j)) {
            ++j;
        }
        while (i > j && has_bit(i)) {
            --i;
        }
        if (i <= j) {
            return j;
        }
        swap_elements(element_at(base, j), element_at(base, i));
    }
}

// Partitions the `n` elements at `base`, whose keys share every bit above `bit`: the
// keys without the bit go first. The k-th misplaced element from the left is swapped
// with the k-th from the right, as two closing cursors swap them, a block at a time
// while a whole block fits between the two sides; the cursors then meet in the current
// blocks or between them, and finish those fewer than three blocks one by one.
template <BlockSteps Steps>
Parts partition_blocks(Steps& steps, std::uint8_t* base, std::int64_t n, int bit) {
    std::int64_t left = 0;  // the blocks before `left` were taken from the left
    std::int64_t right = n; // the blocks from `right` on from the right
    std::uint64_t left_misplaced = 0;
    std::uint64_t right_misplaced = 0;
    for (;;) {
        if (left_misplaced == 0) {
            if (right - left < block_elements) {
                break;
            }
            left_misplaced = steps.take_left(element_at(base, left));
            left += block_elements;
        }
        if (right_misplaced == 0) {
            if (right - left < block_elements) {
                break;
            }
            right -= block_elements;
            right_misplaced = steps.take_right(element_at(base, right));
        }
        steps.swap_pairs(left_misplaced, right_misplaced);
    }
    steps.release();
    const std::int64_t from = left == 0 ? 0 : left - block_elements;
    const std::int64_t to = right == n ? n : right + block_elements;
    const std::int64_t split = from + partition_one_by_one(element_at(base, from), to - from, bit);
    steps.settle(element_at(base, from), split - from, Side::lower);
    steps.settle(element_at(base, split), to - split, Side::upper);
    return {split, steps.differing(Side::lower), steps.differing(Side::upper)};
}

// Bit i as bit 63 - i.
constexpr std::uint64_t reverse_bits(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFULL) | ((x & 0x00FF00FF00FF00FFULL) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFULL) | ((x & 0x0000FFFF0000FFFFULL) << 16);
    return (x >> 32) | (x << 32);
}

// Block steps that swap the pairs in memory, one by one: a kernel needs only classify
// whole blocks. A settled block is read again for its key bits, from the cache.
template <KernelInstructions I>
struct SwapInMemory : PartKeyBits<I> {
    typename I::Classifier classifier;
    std::uint8_t* left = nullptr;
    std::uint8_t* right = nullptr;

    explicit SwapInMemory(int bit) : classifier(bit) {}

    std::uint64_t take_left(std::uint8_t* block) {
        if (left != nullptr) {
            this->settle(left, block_elements, Side::lower);
        }
        left = block;
        return classifier.classify(block);
    }

    // The right block's mask is in reverse order, element 63 - i as bit i, so that the
    // two cursors' next elements are both the lowest bits of their masks.
    std::uint64_t take_right(std::uint8_t* block) {
        if (right != nullptr) {
            this->settle(right, block_elements, Side::upper);
        }
        right = block;
        return reverse_bits(~classifier.classify(block));
    }

    void swap_pairs(std::uint64_t& highs, std::uint64_t& lows) const {
        std::uint8_t* const right_last = element_at(right, block_elements - 1);
        while (highs != 0 && lows != 0) {
            swap_elements(element_at(left, std::countr_zero(highs)),
                          element_at(right_last, -std::countr_zero(lows)));
            highs &= highs - 1;
            lows &= lows - 1;
        }
    }

    void release() const {}
};

} // namespace
} // namespace velto::kernels
