#pragma once

// The inner loops of the sort and the count, behind one narrow interface: a portable
// kernel that runs anywhere, and kernels for processors' vector instructions. Each is a
// file of this folder named after it, holding only its building blocks
// (instructions.h); the algorithms are written once, for all of them. The build compiles
// the kernels of its list (kernels.txt) that the compiler can build, and a run uses the
// first of those that the processor supports.

#include <cstdint>
#include <span>

namespace velto {

// What a partition leaves: where its upper part starts, and the key bits in which each
// part's elements differ (none for an empty part), which is where that part's next
// split can be.
struct Parts {
    std::int64_t split;
    std::int32_t lower_differing;
    std::int32_t upper_differing;
};

// A distribution groups elements by 8 bits of their keys, the byte: a bucket for each of
// its values.
inline constexpr int byte_bits = 8;
inline constexpr int bucket_count = 1 << byte_bits;

// Where each bucket starts after a distribution, and where the last one ends.
struct Buckets {
    std::int64_t start[bucket_count + 1];
};

// A kernel's functions read nothing but their elements and the byte after them, which
// must be readable (the next element, or the pixel buffer's spare byte, there so that
// the last key may be fetched as a 4-byte word), and write nothing but their elements.
struct ColorKernel {
    const char* name;
    // Whether this processor has the instructions the kernel uses.
    bool (*supported)();
    // Partitions the `n` (at least 1) elements at `base`, whose keys share every bit
    // above `bit`, at that bit: the same elements, the keys without the bit first. Moves
    // nothing when every key is on one side.
    Parts (*partition)(std::uint8_t* base, std::int64_t n, int bit);
    // Sorts the `n` elements at `base` (at least 1, at most slice_limit) in place.
    void (*sort_slice)(std::uint8_t* base, std::int64_t n);
    // Sorts the `n` elements at `base` (at least 1, fewer than counted_elements_limit),
    // whose keys may differ only within the span of the bits of `may_differ` (at most
    // counted_bits_limit), by counting the values of that span.
    void (*sort_by_counting)(std::uint8_t* base, std::int64_t n, std::int32_t may_differ);
    // Sorts the `n` (at least 1) elements at `base` if their keys take at most
    // few_colors_limit values, by counting them; else returns false, having written
    // nothing.
    bool (*sort_few_colors)(std::uint8_t* base, std::int64_t n);
    // How many neighbours differ in key among the `n` elements at `base`, sorted by key.
    std::int64_t (*count_changes)(const std::uint8_t* base, std::int64_t n);
    // Groups the `n` elements at `base` by their keys' 8 bits from bit `shift` up (at most
    // 16), in place, in ascending order of those bits: the elements whose bits there are
    // `b` end up as [start[b], start[b + 1]), in no particular order within.
    Buckets (*distribute)(std::uint8_t* base, std::int64_t n, int shift);
};

// Every kernel of this build, in the order of kernels.txt (the most preferred first,
// where the processor has its instructions); the portable one is last.
std::span<const ColorKernel* const> compiled_kernels();

// The first compiled kernel that this processor supports, chosen once.
const ColorKernel& fastest_kernel();

} // namespace velto
