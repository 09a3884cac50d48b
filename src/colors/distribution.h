#pragma once

#include <cstdint>

namespace velto {

// A distribution groups elements by 8 bits of their keys, the byte: a bucket for each of
// its values.
inline constexpr int byte_bits = 8;
inline constexpr int bucket_count = 1 << byte_bits;

// Where each bucket starts after a distribution, and where the last one ends.
struct Buckets {
    std::int64_t start[bucket_count + 1];
};

// Groups the `n` elements at `base` by their keys' 8 bits from bit `shift` up (at most
// 16: a key has 24 bits), in place, in ascending order of those bits: the elements whose
// bits there are `b` end up as [start[b], start[b + 1]), in no particular order within.
// Each element is read once into its bucket's buffer of a chunk (on the stack: with the
// bookkeeping, about 110 KB), and full chunks are written back over elements already
// read; the chunks are then moved into their buckets, and each bucket's ends filled from
// its buffer. The byte after the part is read (the whole sort's contract makes it
// readable), never written.
Buckets distribute_by_byte(std::uint8_t* base, std::int64_t n, int shift);

} // namespace velto
