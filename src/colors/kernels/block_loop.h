#pragma once

// The block loop of a partition, shared by the kernels. Each kernel instantiates it in
// its own file with its own block steps, so that those steps are inlined into the loop
// (and, for a vector kernel, compiled for the instructions it checked for).

#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"

#include <bit>
#include <cstdint>
#include <cstring>

// A kernel that is compiled for instructions of its own defines VELTO_KERNEL_TARGET as
// their target attribute before including this header, so that the loop is compiled
// for them too and the kernel's steps can be inlined into it.
#if !defined(VELTO_KERNEL_TARGET)
#define VELTO_KERNEL_TARGET
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VELTO_ALWAYS_INLINE VELTO_KERNEL_TARGET __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define VELTO_ALWAYS_INLINE __forceinline
#else
#define VELTO_ALWAYS_INLINE inline
#endif

namespace velto::blocks {

inline constexpr int block_elements = 64;

// Where the next level's bit lies, which decides how a block is classified: in the same
// key byte as this level's, in the byte below, or nowhere (this level is the last).
// Kernels instantiate their steps for each, so no test of it is left in the loop.
enum class NextBit { same_byte, byte_below, none };

constexpr NextBit next_bit_of(int bit) {
    if (bit == 0) {
        return NextBit::none;
    }
    return (bit & 7) != 0 ? NextBit::same_byte : NextBit::byte_below;
}

// A block of up to 64 elements as a partition sees it: bit i of `set` is key bit `bit`
// of element i (0 past the block), and `lower` and `upper` count the elements with key
// bit `bit - 1` clear among those with key bit `bit` clear and set; summed over a
// slice, the next level's split points (0 when bit is 0).
struct BlockClass {
    std::uint64_t set;
    int lower;
    int upper;
};

// Both elements are held in registers (two bytes and one each) before either is
// written: no copy goes through memory.
VELTO_ALWAYS_INLINE void swap_elements(std::uint8_t* a, std::uint8_t* b) {
    std::uint16_t a01 = 0;
    std::uint16_t b01 = 0;
    std::memcpy(&a01, a, 2);
    std::memcpy(&b01, b, 2);
    const std::uint8_t a2 = a[2];
    const std::uint8_t b2 = b[2];
    std::memcpy(a, &b01, 2);
    a[2] = b2;
    std::memcpy(b, &a01, 2);
    b[2] = a2;
}

// Element i of a block of `count` as bit i of a mask, or, in reverse order, as bit
// count - 1 - i. Right blocks are read in reverse order, so that the two cursors' next
// elements are both the lowest bits of their masks.
enum class Order { forward, reverse };

constexpr std::uint64_t reverse_bits(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFULL) | ((x & 0x00FF00FF00FF00FFULL) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFULL) | ((x & 0x0000FFFF0000FFFFULL) << 16);
    return (x >> 32) | (x << 32);
}

// A mask of `count` elements in the other order.
constexpr std::uint64_t reverse_elements(std::uint64_t mask, int count) {
    return count == 0 ? 0 : reverse_bits(mask) >> (block_elements - count);
}

// Swaps elements of block `left` with elements of the later block `right` in pairs: the
// element of the lowest bit of `highs` with the right block's element of the lowest bit
// of `lows`, which counts from the block's end, and so on while both have bits left;
// clears the bits of the pairs.
VELTO_ALWAYS_INLINE void swap_pairs_one_by_one(std::uint8_t* left, std::uint64_t& highs,
                                               std::uint8_t* right, int right_count,
                                               std::uint64_t& lows) {
    std::uint64_t h = highs;
    std::uint64_t l = lows;
    std::uint8_t* const right_last = right + (right_count - 1) * element_bytes;
    while (h != 0 && l != 0) {
        // Unsigned positions: no sign extension in the loop.
        const auto i = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(h)));
        const auto j = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(l)));
        swap_elements(left + i * element_bytes, right_last - j * element_bytes);
        h &= h - 1;
        l &= l - 1;
    }
    highs = h;
    lows = l;
}

VELTO_ALWAYS_INLINE std::uint64_t first_elements(int count) {
    return count >= block_elements ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

VELTO_ALWAYS_INLINE int block_at_most(std::int64_t left_over) {
    return left_over < block_elements ? static_cast<int>(left_over) : block_elements;
}

// The part of a partition a block ends up in: the lower part holds the keys with the
// level's bit clear.
enum class Side { lower, upper };

// The elements that belong on the other side are found block by block, from the left
// in [0, lows) and from the right in [lows, n), and swapped in pairs in the order of
// finding: the k-th from the left with the k-th from the right, as two closing cursors
// swap them. The two regions never overlap, so each can be scanned on its own.
//
// Steps classifies blocks for its one bit, reading only the 3 × count bytes of each, and
// adds each block's share of the next level's split points to `splits`:
//   std::uint64_t classify(const std::uint8_t* block, int count, NextSplits& splits);
//   std::uint64_t take_left(std::uint8_t* block, int count, NextSplits& splits);
//   std::uint64_t take_right(std::uint8_t* block, int count, NextSplits& splits);
// all return the elements with the key bit set; take_right in reverse order. The block
// taken last on each side is the one that swap_pairs(highs, lows) works on, with the
// contract of swap_pairs_one_by_one; release() writes back whatever the steps hold.
//
// A block the loop has moved past holds only elements of its own side, so its bytes as
// they then stand are ANDed and ORed into that side's key bits: the next levels learn
// where each part's keys differ without reading it again. Steps settles a block when
// it takes the next one on the same side and on release(), and has
//   std::uint64_t classify_settled(const std::uint8_t* block, int count, NextSplits&, Side);
//   void settle(const std::uint8_t* block, int count, Side side);
//   std::int32_t differing(Side side);
// for blocks that are already where they belong, and for the key bits of each side.
template <typename Steps>
VELTO_ALWAYS_INLINE NextSplits partition(Steps& steps, std::uint8_t* base, std::int64_t n,
                                         std::int64_t lows) {
    NextSplits splits{0, 0, 0, 0};
    if (n <= block_elements) {
        // One block holds both regions: classified once, its pairs swapped within it.
        const int count = static_cast<int>(n);
        const std::uint64_t set = steps.classify(base, count, splits);
        const std::uint64_t lower_region = first_elements(static_cast<int>(lows));
        std::uint64_t highs = set & lower_region;
        std::uint64_t low_ones =
            reverse_elements(~set & first_elements(count) & ~lower_region, count);
        swap_pairs_one_by_one(base, highs, base, count, low_ones);
        steps.settle(base, static_cast<int>(lows), Side::lower);
        steps.settle(base + lows * element_bytes, count - static_cast<int>(lows), Side::upper);
        splits.lower_differing = steps.differing(Side::lower);
        splits.upper_differing = steps.differing(Side::upper);
        return splits;
    }
    std::int64_t left = 0;  // [0, left) of the lower region is classified
    std::int64_t right = n; // [right, n) of the upper region is classified
    std::uint64_t highs = 0;
    std::uint64_t low_ones = 0;
    for (;;) {
        if (highs == 0) {
            if (left == lows) {
                break;
            }
            const int count = block_at_most(lows - left);
            highs = steps.take_left(base + left * element_bytes, count, splits);
            left += count;
        }
        if (low_ones == 0) {
            if (right == lows) {
                break;
            }
            const int count = block_at_most(right - lows);
            right -= count;
            low_ones = ~steps.take_right(base + right * element_bytes, count, splits) &
                       first_elements(count);
        }
        steps.swap_pairs(highs, low_ones);
    }
    steps.release();
    // Every misplaced element has been swapped; the rest is only counted.
    while (left < lows) {
        const int count = block_at_most(lows - left);
        steps.classify_settled(base + left * element_bytes, count, splits, Side::lower);
        left += count;
    }
    while (right > lows) {
        const int count = block_at_most(right - lows);
        right -= count;
        steps.classify_settled(base + right * element_bytes, count, splits, Side::upper);
    }
    splits.lower_differing = steps.differing(Side::lower);
    splits.upper_differing = steps.differing(Side::upper);
    return splits;
}

// Steps for kernels that swap elements in memory, one pair at a time: they need only
// classify the blocks, with `template <Order> BlockClass classify(const std::uint8_t*
// block, int count) const` (the key bit in that order, the next bit's counts), and
// KeyBits, which has `void add(const std::uint8_t* block, int count)` and
// `std::int32_t differing() const`: settled blocks are read again for their key bits,
// from the cache.
template <typename Classifier, typename KeyBits>
struct SwapInMemory {
    Classifier classifier;
    std::uint8_t* left = nullptr;
    int left_count = 0;
    std::uint8_t* right = nullptr;
    int right_count = 0;
    KeyBits lower_bits;
    KeyBits upper_bits;

    explicit SwapInMemory(int bit) : classifier(bit) {}

    VELTO_ALWAYS_INLINE static std::uint64_t add(const BlockClass& block, NextSplits& splits) {
        splits.lower += block.lower;
        splits.upper += block.upper;
        return block.set;
    }

    VELTO_ALWAYS_INLINE void settle(const std::uint8_t* block, int count, Side side) {
        (side == Side::lower ? lower_bits : upper_bits).add(block, count);
    }

    VELTO_ALWAYS_INLINE std::uint64_t classify(const std::uint8_t* block, int count,
                                               NextSplits& splits) const {
        return add(classifier.template classify<Order::forward>(block, count), splits);
    }

    VELTO_ALWAYS_INLINE std::uint64_t classify_settled(const std::uint8_t* block, int count,
                                                       NextSplits& splits, Side side) {
        settle(block, count, side);
        return classify(block, count, splits);
    }

    VELTO_ALWAYS_INLINE std::uint64_t take_left(std::uint8_t* block, int count,
                                                NextSplits& splits) {
        if (left != nullptr) {
            settle(left, left_count, Side::lower);
        }
        left = block;
        left_count = count;
        return add(classifier.template classify<Order::forward>(block, count), splits);
    }

    VELTO_ALWAYS_INLINE std::uint64_t take_right(std::uint8_t* block, int count,
                                                 NextSplits& splits) {
        if (right != nullptr) {
            settle(right, right_count, Side::upper);
        }
        right = block;
        right_count = count;
        return add(classifier.template classify<Order::reverse>(block, count), splits);
    }

    VELTO_ALWAYS_INLINE void swap_pairs(std::uint64_t& highs, std::uint64_t& lows) const {
        swap_pairs_one_by_one(left, highs, right, right_count, lows);
    }

    VELTO_ALWAYS_INLINE void release() {
        if (left != nullptr) {
            settle(left, left_count, Side::lower);
        }
        if (right != nullptr) {
            settle(right, right_count, Side::upper);
        }
    }

    [[nodiscard]] VELTO_ALWAYS_INLINE std::int32_t differing(Side side) const {
        return (side == Side::lower ? lower_bits : upper_bits).differing();
    }
};

// A partition with the steps for where this level's next bit lies: Steps<NextBit> is
// made from the bit.
template <template <NextBit> class Steps>
VELTO_ALWAYS_INLINE NextSplits partition_at(std::uint8_t* base, std::int64_t n, int bit,
                                            std::int64_t lows) {
    switch (next_bit_of(bit)) {
    case NextBit::same_byte: {
        Steps<NextBit::same_byte> steps(bit);
        return partition(steps, base, n, lows);
    }
    case NextBit::byte_below: {
        Steps<NextBit::byte_below> steps(bit);
        return partition(steps, base, n, lows);
    }
    case NextBit::none:
        break;
    }
    Steps<NextBit::none> steps(bit);
    return partition(steps, base, n, lows);
}

} // namespace velto::blocks
