#pragma once

// What a kernel provides: the building blocks of its instruction set, under the same
// names in every kernel, as concepts that the shared algorithms (block_partition.h,
// distribution.h, counting_sort.h, slice_sort.h, key_bits.h, kernel_of.h) are written
// against. Most of them a kernel takes from the code written once for any width
// (registers.h, byte_lanes.h); its file holds only what its instructions do
// differently, in a struct `Instructions`, and ends with
// VELTO_DEFINE_KERNEL(Instructions).
//
// A kernel's file is compiled with VELTO_KERNEL set to its name, and its line of
// kernels.txt gives its instructions: a vector kernel compiles its building blocks and
// the shared algorithms for them, in its target region. Its file includes this header
// first, then opens the region (VELTO_KERNEL_REGION) and includes kernel_of.h inside it,
// so that every function defined there is compiled for those instructions and the
// building blocks inline into the algorithms. The shared algorithms are in an anonymous
// namespace, so each kernel has its own copy, and they include nothing that this header
// has not included already: a library or project function first defined inside a region
// would be compiled for the region's instructions, and could be the copy that every
// other file links to. The kernel's run-time check and its accessor stand outside the
// region: they run on any processor (scripts/emulated-tests.sh checks that every
// function another file could link to is baseline code). A function of a region that
// uses the kernel's instructions must be written out: a constructor or other member
// that the compiler makes implicitly belongs to no region, and compiles only where it is
// inlined into a function that does.

#include "colors/kernels/color_kernel.h"
#include "colors/kernels/compiled_kernels.h"
#include "colors/pixels.h"
#include "colors/sort.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <utility>

#if !defined(VELTO_KERNEL)
#error "a kernel's file is compiled by the build, which names it (VELTO_KERNEL) from kernels.txt"
#endif

#define VELTO_JOIN_(a, b) a##b
#define VELTO_JOIN(a, b) VELTO_JOIN_(a, b)
#define VELTO_TEXT_(a) #a
#define VELTO_TEXT(a) VELTO_TEXT_(a)
#define VELTO_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VELTO_TARGET_REGION(instructions)                                                          \
    VELTO_PRAGMA(clang attribute push(__attribute__((target(instructions))), apply_to = function))
#define VELTO_KERNEL_REGION_END VELTO_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define VELTO_TARGET_REGION(instructions)                                                          \
    VELTO_PRAGMA(GCC push_options) VELTO_PRAGMA(GCC target(instructions))
#define VELTO_KERNEL_REGION_END VELTO_PRAGMA(GCC pop_options)
#endif
// The region of this kernel's instructions, as its line of kernels.txt names them.
#define VELTO_KERNEL_REGION VELTO_TARGET_REGION(VELTO_JOIN(VELTO_INSTRUCTIONS_, VELTO_KERNEL))

namespace velto::kernels {

// Words used throughout the kernels:
//   element   a pixel's 3 bytes; its key is those bytes read as a little-endian number
//   part      elements that the sort takes one way (sort.h): the whole buffer, a side of
//             a partition, or a bucket of a distribution
//   level     a bit of the key: a part at that level has keys that share every bit above
//   span      the bits from the lowest in which a part's keys may differ to the highest
//   slice     a part of at most slice_limit elements, sorted whole on its keys
//   block     64 elements, one bit of a 64-bit mask each: what a partition takes at a
//             time from either end
//   misplaced the elements of a block that belong in the other part
//   bucket    the elements of a part with one value of a byte of their keys
//   chunk     128 elements: what a distribution buffers for a bucket and moves at a time
//   run       neighbours of one key, as a counting sort writes them
//   fill      the first elements of a run, written by one store whatever its length
//   group     as many elements as a register has bytes: their bytes fill three registers
//   lane      16 bytes of a register: byte shuffles stay within their lane

inline constexpr int block_elements = 64;

// The part of a partition an element ends up in: the lower part holds the keys without
// the level's bit.
enum class Side { lower, upper };

// Registers of `register_bytes` bytes: a multiple of 8, and a divisor of 64 so that a
// block is whole groups. Runs of elements are ANDed and ORed a group at a time.
template <typename I>
concept ByteRegisters = requires(const std::uint8_t* at, typename I::Register r,
                                 std::uint64_t* words) {
    requires I::register_bytes % 8 == 0 && 64 % I::register_bytes == 0;
    // Reads exactly register_bytes bytes, at any alignment.
    { I::load(at) } -> std::same_as<typename I::Register>;
    { I::ones() } -> std::same_as<typename I::Register>;
    { I::zeros() } -> std::same_as<typename I::Register>;
    { I::both(r, r) } -> std::same_as<typename I::Register>;   // AND
    { I::either(r, r) } -> std::same_as<typename I::Register>; // OR
    // Writes the bytes as register_bytes / 8 little-endian words.
    I::store(r, words);
};

// Neighbours compared a group at a time, for the count of colors.
template <typename I>
concept ComparesNeighbours = requires(const std::uint8_t* at) {
    // How many of the group of elements at `at` differ in key from the element after
    // each. It may read up to the end of the second element after the group.
    { I::changes_in_group(at) } -> std::same_as<int>;
};

// Keys moved between elements and an array of keys `keys_per_move` at a time, for the
// slice sort (a kernel without moves of its own has its keys moved one by one): the 3 *
// keys_per_move bytes of the elements are read or written, nothing more; a key is the
// low 3 bytes of its word, whose top byte is ignored; the keys stand at an index that is
// a multiple of keys_per_move in an array aligned to 64 bytes, so that a whole move of up
// to 16 keys is aligned.
template <typename I>
concept MovesKeys = requires(const std::uint8_t* from, std::uint8_t* to, std::uint32_t* keys,
                             const std::uint32_t* sorted) {
    requires I::keys_per_move >= 1 && 16 % I::keys_per_move == 0;
    I::load_keys(from, keys);
    I::store_keys(sorted, to);
};

// Runs of one key written a fill at a time, for the counting sorts (a kernel without a
// fill of its own writes three words): fill_run writes the key into fill_elements
// elements from `at`, and writes nothing past fill_bytes bytes.
template <typename I>
concept FillsRuns = requires(std::uint8_t* at, std::uint32_t key) {
    requires I::fill_elements >= 1 && I::fill_bytes >= element_bytes* I::fill_elements;
    I::fill_run(at, key);
};

// The key bit of a partition's level for each element of a whole block, for a kernel
// whose partitions swap their pairs in memory (SwapInMemory).
template <typename I>
concept ClassifiesBlocks = std::constructible_from<typename I::Classifier, int> &&
    requires(const typename I::Classifier classifier, const std::uint8_t* block) {
    // Given the level's bit (0 to 23), reads the block's 192 bytes and nothing more,
    // and sets bit i when the key of element i has the level's bit.
    { classifier.classify(block) } -> std::same_as<std::uint64_t>;
};

// A kernel's registers and neighbour count, and either it classifies blocks and has its
// pairs swapped in memory, or it brings block steps of its own (BlockSteps,
// block_partition.h); moving keys and filling runs are up to it, but a kernel that
// moves keys or fills runs does so as MovesKeys and FillsRuns say (a slip there is an
// error, not keys quietly moved one by one or runs filled by words).
template <typename I>
concept KernelInstructions = ByteRegisters<I> && ComparesNeighbours<I> &&
                             (ClassifiesBlocks<I> || requires { typename I::BlockSteps; }) &&
                             (MovesKeys<I> || !requires { I::keys_per_move; }) &&
                             (FillsRuns<I> || !requires { I::fill_elements; });

} // namespace velto::kernels
