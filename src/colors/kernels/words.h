#pragma once

// Elements read as machine words, for the passes that look at every element of a
// slice without vector instructions.

#include <cstdint>

namespace velto::words {

// Passes read a slice 8 elements (24 bytes, three words) at a time. Byte p of such a
// group is byte p % 3 of its element's key.
inline constexpr int group_elements = 8;

// Eight bytes as a little-endian word, on any host; compilers make this one load where
// they can.
inline std::uint64_t load_word(const std::uint8_t* at) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) {
        word = (word << 8) | at[i];
    }
    return word;
}

} // namespace velto::words
