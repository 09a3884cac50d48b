#pragma once

// The partition of a part at one key bit, a block of 64 elements at a time from both
// ends, written once for every kernel and compiled in each kernel's file with its own
// block steps (see instructions.h).

#include "colors/kernels/instructions.h"
#include "colors/kernels/key_bits.h"

namespace velto::kernels {

// What the block loop needs of a kernel: made from the level's bit, it takes blocks from
// both ends, swaps pairs of their misplaced elements, and keeps the key bits of each
// part's settled elements. The masks of misplaced elements are the steps' own: the block
// loop only tells whether one is empty, and hands it back to swap_pairs.
template <typename S>
concept BlockSteps = std::constructible_from<S, int> &&
    requires(S steps, std::uint8_t* block, const std::uint8_t* run, std::uint64_t& misplaced,
             std::int64_t count, Side side) {
    // A whole block from the left, or from the right: the elements that belong in the
    // other part. Taking a block settles the one taken on the same side before it,
    // which the loop has moved past.
    { steps.take_left(block) } -> std::same_as<std::uint64_t>;
    { steps.take_right(block) } -> std::same_as<std::uint64_t>;
    // Swaps misplaced elements of the left block with misplaced elements of the right
    // one, for as many pairs as both have; clears their bits from both masks.
    steps.swap_pairs(misplaced, misplaced);
    // Writes back whatever blocks the steps hold, without settling them.
    steps.write_back();
    // Adds a run of elements that stay in the part `side` to that part's key bits (an
    // element added twice changes neither their AND nor their OR).
    steps.add_settled(run, count, side);
    { steps.differing(side) } -> std::same_as<std::int32_t>;
};

namespace {

// The two cursors of the partition, literally: `left` from the start over keys without
// the bit, `right` from the end over keys with it, swapping where both stop. Returns
// where the upper part starts.
inline std::int64_t partition_one_by_one(std::uint8_t* base, std::int64_t n, int bit) {
    const auto has_bit = [base, bit](std::int64_t at) {
        return (color_key(element_at(base, at)) >> bit & 1) != 0;
    };
    std::int64_t left = 0;
    std::int64_t right = n - 1;
    for (;;) {
        while (left <= right && !has_bit(left)) {
            ++left;
        }
        while (right > left && has_bit(right)) {
            --right;
        }
        if (right <= left) {
            return left;
        }
        swap_elements(element_at(base, left), element_at(base, right));
    }
}

// Partitions the `n` elements at `base`, whose keys share every bit above `bit`: the
// keys without the bit go first. Misplaced elements of a block from the left are swapped
// with misplaced ones of a block from the right, a block at a time while a whole block
// fits between the two sides; two cursors then meet in the current blocks or between
// them, and finish those fewer than three blocks one by one.
template <BlockSteps Steps>
Parts partition_blocks(std::uint8_t* base, std::int64_t n, int bit) {
    assert(n >= 1 && bit >= 0 && bit < 24);
    Steps steps(bit);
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
    steps.write_back();
    const std::int64_t from = left == 0 ? 0 : left - block_elements;
    const std::int64_t to = right == n ? n : right + block_elements;
    const std::int64_t split = from + partition_one_by_one(element_at(base, from), to - from, bit);
    steps.add_settled(element_at(base, from), split - from, Side::lower);
    steps.add_settled(element_at(base, split), to - split, Side::upper);
    return {split, steps.differing(Side::lower), steps.differing(Side::upper)};
}

// Block steps that swap the pairs in memory, one by one: a kernel needs only classify
// whole blocks. A settled block is read again for its key bits, from the cache.
template <typename I>
requires ByteRegisters<I> && ClassifiesBlocks<I>
struct SwapInMemory : PartKeyBits<I> {
    typename I::Classifier classifier;
    std::uint8_t* left = nullptr;
    std::uint8_t* right = nullptr;

    explicit SwapInMemory(int bit) : classifier(bit) {}

    std::uint64_t take_left(std::uint8_t* block) {
        if (left != nullptr) {
            this->add_settled(left, block_elements, Side::lower);
        }
        left = block;
        return classifier.classify(block);
    }

    std::uint64_t take_right(std::uint8_t* block) {
        if (right != nullptr) {
            this->add_settled(right, block_elements, Side::upper);
        }
        right = block;
        return ~classifier.classify(block);
    }

    // The lowest misplaced elements of each block first.
    void swap_pairs(std::uint64_t& left_misplaced, std::uint64_t& right_misplaced) const {
        while (left_misplaced != 0 && right_misplaced != 0) {
            swap_elements(element_at(left, std::countr_zero(left_misplaced)),
                          element_at(right, std::countr_zero(right_misplaced)));
            left_misplaced &= left_misplaced - 1;
            right_misplaced &= right_misplaced - 1;
        }
    }

    void write_back() const {} // the swaps were made in memory
};

} // namespace
} // namespace velto::kernels
