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

// The last elements of a partition, at most three blocks' worth: the current left block,
// the elements between it and the current right block (fewer than a block), and the
// current right block, with the key bit of each as bits of three words.
struct Window {
    std::int64_t from = 0; // first element, in the slice
    int count = 0;
    std::uint64_t set[3] = {0, 0, 0}; // bit w % 64 of word w / 64: element from + w

    // Appends `count` (at most 64) elements whose key bits are the low bits of `bits`.
    // Only the third run can start inside a word, and never inside the last.
    VELTO_ALWAYS_INLINE void append(std::uint64_t bits, int elements) {
        const int word = count / block_elements;
        const int at = count % block_elements;
        set[word] |= bits << at;
        if (at != 0) {
            set[word + 1] |= bits >> (block_elements - at);
        }
        count += elements;
    }
};

// Partitions the window around its known split point as two cursors would: the
// elements with the bit set before it are swapped, in order, with those clear after it,
// taken from the end.
VELTO_ALWAYS_INLINE void finish_window(std::uint8_t* base, const Window& window,
                                       std::int64_t lows) {
    const auto split = static_cast<int>(lows - window.from);
    std::uint64_t highs[3];
    std::uint64_t low_ones[3];
    for (int w = 0; w < 3; ++w) {
        const int first = block_elements * w;
        const int before_split = split <= first ? 0 : split - first;
        const int in_window = window.count <= first ? 0 : window.count - first;
        const std::uint64_t lower_region = first_elements(before_split);
        highs[w] = window.set[w] & lower_region;
        low_ones[w] = ~window.set[w] & first_elements(in_window) & ~lower_region;
    }
    // There are as many highs before the split as lows after it: each high has its low.
    std::uint8_t* const at = base + window.from * element_bytes;
    int low_word = 2;
    for (int high_word = 0; high_word < 3; ++high_word) {
        std::uint8_t* const high_block = at + block_elements * element_bytes * high_word;
        for (std::uint64_t h = highs[high_word]; h != 0; h &= h - 1) {
            // A low is left for every high, so a word with one is found by word 0.
            // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
            while (low_ones[low_word] == 0) {
                --low_word;
            }
            const auto i = static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(h)));
            const auto j = static_cast<std::size_t>(
                63U - static_cast<unsigned>(std::countl_zero(low_ones[low_word])));
            swap_elements(high_block + i * element_bytes,
                          at + (block_elements * static_cast<std::size_t>(low_word) + j) *
                                   element_bytes);
            low_ones[low_word] ^= std::uint64_t{1} << j;
        }
    }
}

// The elements that belong on the other side are found a block of 64 at a time from
// both ends, and swapped in pairs in the order of finding: the k-th from the left with
// the k-th from the right, as two closing cursors swap them. Blocks are taken while a
// whole one fits between the two sides; the pairs of the last elements, where the
// cursors meet, are swapped once their split point is known (finish_window).
//
// Steps has, for the one bit of the level:
//   std::uint64_t take_left(std::uint8_t* block);   // a whole block
//   std::uint64_t take_right(std::uint8_t* block);  // a whole block, in reverse order
//   void swap_pairs(std::uint64_t& highs, std::uint64_t& lows);
//   void release();                                 // writes back what the steps hold
//   std::uint64_t classify(const std::uint8_t* block, int count) const;
// which return the elements with the key bit set, and int count(std::uint64_t) for the
// bits set in a mask. swap_pairs works on the blocks taken
// last, with the contract of swap_pairs_one_by_one.
//
// A block the loop has moved past holds only elements of its own side, so its bytes as
// they then stand are ANDed and ORed into that side's key bits: the next levels learn
// where each part's keys differ without reading it again. Steps settles a block when it
// takes the next one on the same side, and has
//   void settle(const std::uint8_t* block, std::int64_t count, Side side);
//   std::int32_t differing(Side side);
// for the window, once it is partitioned, and for the key bits of each side.
template <typename Steps>
VELTO_ALWAYS_INLINE Parts partition(Steps& steps, std::uint8_t* base, std::int64_t n) {
    std::int64_t left = 0;  // [0, left) is taken from the left
    std::int64_t right = n; // [right, n) from the right
    std::int64_t lows = 0;  // elements with the key bit clear among those taken
    std::uint64_t highs = 0;
    std::uint64_t low_ones = 0;
    for (;;) {
        if (highs == 0) {
            if (right - left < block_elements) {
                break;
            }
            highs = steps.take_left(base + left * element_bytes);
            lows += block_elements - steps.count(highs);
            left += block_elements;
        }
        if (low_ones == 0) {
            if (right - left < block_elements) {
                break;
            }
            right -= block_elements;
            low_ones = ~steps.take_right(base + right * element_bytes);
            lows += steps.count(low_ones);
        }
        steps.swap_pairs(highs, low_ones);
    }
    steps.release();
    // The window: the current blocks as they now stand, and the elements between them.
    Window window;
    window.from = left > 0 ? left - block_elements : 0;
    if (left > 0) {
        window.append(highs, block_elements);
    }
    const auto middle = static_cast<int>(right - left);
    const std::uint64_t middle_set = steps.classify(base + left * element_bytes, middle);
    lows += middle - steps.count(middle_set);
    window.append(middle_set, middle);
    if (right < n) {
        window.append(~reverse_bits(low_ones), block_elements);
    }
    finish_window(base, window, lows);
    steps.settle(base + window.from * element_bytes, lows - window.from, Side::lower);
    steps.settle(base + lows * element_bytes, window.from + window.count - lows, Side::upper);
    return {lows, steps.differing(Side::lower), steps.differing(Side::upper)};
}

// Steps for kernels that swap elements in memory, one pair at a time: they need only
// classify the blocks, with `template <Order> std::uint64_t classify(const std::uint8_t*
// block, int count) const` (the key bit in that order) and `static int count(std::uint64_t)`
// (set bits), and KeyBits, which has
// `void add(const std::uint8_t* block, std::int64_t count)` and `std::int32_t
// differing() const`: settled blocks are read again for their key bits, from the cache.
template <typename Classifier, typename KeyBits>
struct SwapInMemory {
    Classifier classifier;
    std::uint8_t* left = nullptr;
    std::uint8_t* right = nullptr;
    KeyBits lower_bits;
    KeyBits upper_bits;

    explicit SwapInMemory(int bit) : classifier(bit) {}

    VELTO_ALWAYS_INLINE void settle(const std::uint8_t* block, std::int64_t count, Side side) {
        (side == Side::lower ? lower_bits : upper_bits).add(block, count);
    }

    [[nodiscard]] VELTO_ALWAYS_INLINE std::uint64_t classify(const std::uint8_t* block,
                                                             int count) const {
        return classifier.template classify<Order::forward>(block, count);
    }

    VELTO_ALWAYS_INLINE std::uint64_t take_left(std::uint8_t* block) {
        if (left != nullptr) {
            settle(left, block_elements, Side::lower);
        }
        left = block;
        return classifier.template classify<Order::forward>(block, block_elements);
    }

    VELTO_ALWAYS_INLINE std::uint64_t take_right(std::uint8_t* block) {
        if (right != nullptr) {
            settle(right, block_elements, Side::upper);
        }
        right = block;
        return classifier.template classify<Order::reverse>(block, block_elements);
    }

    VELTO_ALWAYS_INLINE void swap_pairs(std::uint64_t& highs, std::uint64_t& lows) const {
        swap_pairs_one_by_one(left, highs, right, block_elements, lows);
    }

    VELTO_ALWAYS_INLINE void release() const {}

    VELTO_ALWAYS_INLINE static int count(std::uint64_t bits) { return Classifier::count(bits); }

    [[nodiscard]] VELTO_ALWAYS_INLINE std::int32_t differing(Side side) const {
        return (side == Side::lower ? lower_bits : upper_bits).differing();
    }
};

} // namespace velto::blocks
