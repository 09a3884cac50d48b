#pragma once

#include <cstdint>

namespace velto {

// Sorts the `n` elements at `base`, whose keys differ only within the span of the bits
// of `differing` (at most counted_bits_limit bits from its lowest bit to its
// highest), in place: the keys' values in that span are counted, then the elements
// written back in order as runs of equal keys.
void sort_by_counting(std::uint8_t* base, std::int64_t n, std::int32_t differing);

} // namespace velto
