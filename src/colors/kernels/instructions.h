#pragma once

// What a kernel provides: the building blocks of its instruction set, under the same
// names in every kernel, as concepts that the shared algorithms (block_partition.h,
// key_bits.h, slice_sort.h, kernel_of.h) are written against. A kernel's file defines a
// struct `Instructions` with these members and makes its ColorKernel with kernel_of.
//
// A vector kernel compiles its building blocks and the shared algorithms for its own
// instructions: its file includes this header first, then opens a target region
// (VELTO_TARGET_REGION) and includes kernel_of.h inside it, so that every function
// defined there is compiled for those instructions and the building blocks inline into
// the algorithms. The shared algorithms are in an anonymous namespace, so each kernel
// has its own copy, and they include nothing that this header has not included already:
// a library or project function first defined inside a region would be compiled for the
// region's instructions, and could be the copy that every other file links to. The
// kernel's supported() check and its accessor stand outside the region: they run on any
// processor.

#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"
#include "colors/sort.h"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

#define VELTO_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VELTO_TARGET_REGION(instructions)                                                          \
    VELTO_PRAGMA(clang attribute push(__attribute__((target(instructions))), apply_to = function))
#define VELTO_TARGET_REGION_END VELTO_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define VELTO_TARGET_REGION(instructions)                                                          \
    VELTO_PRAGMA(GCC push_options) VELTO_PRAGMA(GCC target(instructions))
#define VELTO_TARGET_REGION_END VELTO_PRAGMA(GCC pop_options)
#endif

namespace velto::kernels {

// A partition reads and swaps elements a block of 64 at a time, one bit of a mask each.
inline constexpr int block_elements = 64;

// Registers of `bytes` bytes (8, 32 or 64). Three of them hold `bytes` whole elements,
// a group: the key bits of runs of elements are ANDed and ORed a group at a time.
template <typename I>
concept ByteRegisters = requires(const std::uint8_t* at, typename I::Bytes r,
                                 std::uint64_t* words) {
    requires I::bytes == 8 || I::bytes == 32 || I::bytes == 64;
    { I::load(at) } -> std::same_as<typename I::Bytes>; // `bytes` bytes from `at`
    { I::ones() } -> std::same_as<typename I::Bytes>;
    { I::zeros() } -> std::same_as<typename I::Bytes>;
    { I::both(r, r) } -> std::same_as<typename I::Bytes>;   // AND
    { I::either(r, r) } -> std::same_as<typename I::Bytes>; // OR
    I::store(r, words);                                     // as bytes / 8 little-endian words
};

// The key bit of a partition's level for each element of a whole block.
template <typename I>
concept ClassifiesBlocks = std::constructible_from<typename I::Classifier, int> &&
    requires(const typename I::Classifier classifier, const std::uint8_t* block) {
    // Bit i set when the key of element i has the level's bit.
    { classifier.classify(block) } -> std::same_as<std::uint64_t>;
};

// Neighbours compared a group (`bytes` elements) at a time, for the count of colors.
template <typename I>
concept ComparesNeighbours = requires(const std::uint8_t* at) {
    // How many of the `bytes` elements at `at` differ in key from the element after
    // each. It may read up to the end of the second element after the group.
    { I::changes_in_group(at) } -> std::same_as<int>;
};

// Keys moved between elements and an array of keys `key_group` at a time, for the
// slice sort: the group's 3 * key_group bytes are read or written, nothing more; keys
// are stored at a multiple of key_group in an array aligned to 64 bytes.
template <typename I>
concept MovesKeys = requires(const std::uint8_t* from, std::uint8_t* to, std::uint32_t* keys,
                             const std::uint32_t* sorted) {
    requires I::key_group >= 1 && I::key_group <= 16;
    I::load_keys(from, keys);
    I::store_keys(sorted, to);
};

template <typename I>
concept KernelInstructions =
    ByteRegisters<I> && ClassifiesBlocks<I> && ComparesNeighbours<I> && MovesKeys<I>;

} // namespace velto::kernels
