#pragma once

#include <cstdint>

namespace velto {

// Sorts the `n` elements at `base`, whose keys may differ only within the span of the
// bits of `may_differ` (not none, and at most counted_bits_limit from its lowest bit to
// its highest), in place: the keys' values in that span are counted, then the elements
// written back in order as runs of equal keys. The byte after the part is read (the
// whole sort's contract makes it readable), never written.
void sort_by_counting(std::uint8_t* base, std::int64_t n, std::int32_t may_differ);

// Sorts the `n` (at least 1) elements at `base` in place if their keys take at most
// few_colors_limit values: one reading counts each value, one writing puts the runs in
// order. Returns false, having written nothing, if the reading meets a further value.
bool sort_few_colors(std::uint8_t* base, std::int64_t n);

} // namespace velto
