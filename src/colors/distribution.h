#pragma once

#include <cstdint>

namespace velto {

// A distribution's digit is a byte of the keys: a bucket for each of its values.
inline constexpr int digit_values = 256;

// Where each bucket starts after a distribution, and where the last one ends.
struct Buckets {
    std::int64_t start[digit_values + 1];
};

// Groups the `n` elements at `base` by their keys' 8 bits from bit `low` up (`low` at
// most 16: a key has 24 bits), in place, in ascending order of those bits: the elements
// whose bits there are `b` end up as [start[b], start[b + 1]), in no particular order
// within. Each element is read once into its bucket's block buffer (on the stack: with
// the bookkeeping, about 110 KB), and full blocks are written back over elements already
// read; the blocks are then moved into their buckets, and each bucket's ends filled from
// its buffer. The byte after the part is read (the whole sort's contract makes it
// readable), never written.
Buckets distribute_by_digit(std::uint8_t* base, std::int64_t n, int low);

} // namespace velto
