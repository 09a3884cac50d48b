#pragma once

// Elements read as machine words, for the passes that look at every element of a
// slice without vector instructions.

#include <bit>
#include <cstdint>
#include <cstring>

namespace velto::words {

// Passes read a slice 8 elements (24 bytes, three words) at a time. Byte p of such a
// group is byte p % 3 of its element's key.
inline constexpr int group_elements = 8;

// Eight bytes as a little-endian word, on any host: one load where the host is
// little-endian, assembled byte by byte elsewhere.
inline std::uint64_t load_word(const std::uint8_t* at) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, at, sizeof word);
    } else {
        for (int i = 7; i >= 0; --i) {
            word = (word << 8) | at[i];
        }
    }
    return word;
}

// Set bits of a word, without relying on a popcount instruction (which baseline x86-64
// lacks, and for which compilers then call a library function).
inline int popcount(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

} // namespace velto::words
