#pragma once

// Elements read as machine words, and the byte lanes of key bytes in words and vector
// registers: shared by the kernels.

#include <bit>
#include <cstdint>
#include <cstring>

namespace velto::words {

// Passes read a slice 8 elements (24 bytes, three words) at a time. Byte p of such a
// group is byte p % 3 of its element's key.
inline constexpr int group_elements = 8;

// For runs of elements read into registers of `Mask`'s width in bytes (32 or 64):
// bit p of key_byte_lanes<Mask>[c][r] is set when byte p of register r holds key byte
// c of its element.
template <typename Mask>
constexpr Mask key_byte_lane(int r, int c) {
    constexpr int width = 8 * sizeof(Mask);
    Mask of_byte = 0;
    for (int p = 0; p < width; ++p) {
        if ((width * r + p) % 3 == c) {
            of_byte |= Mask{1} << p;
        }
    }
    return of_byte;
}

template <typename Mask>
inline constexpr Mask key_byte_lanes[3][3] = {
    {key_byte_lane<Mask>(0, 0), key_byte_lane<Mask>(1, 0), key_byte_lane<Mask>(2, 0)},
    {key_byte_lane<Mask>(0, 1), key_byte_lane<Mask>(1, 1), key_byte_lane<Mask>(2, 1)},
    {key_byte_lane<Mask>(0, 2), key_byte_lane<Mask>(1, 2), key_byte_lane<Mask>(2, 2)}};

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

// The key bits shared by every element seen (`all`) and set in any (`any`): elements
// are added one by one, or as bytes ANDed and ORed lane by lane over runs whose byte p is
// byte p % 3 of an element.
struct KeyBits {
    std::uint32_t all = 0xFFFFFF;
    std::uint32_t any = 0;

    void add(std::uint32_t key) {
        all &= key;
        any |= key;
    }

    void add_lanes(const std::uint8_t* all_bytes, const std::uint8_t* any_bytes, int bytes) {
        for (int p = 0; p < bytes; ++p) {
            const int shift = 8 * (p % 3);
            all &=
                static_cast<std::uint32_t>(all_bytes[p]) << shift | (0xFFFFFFU ^ (0xFFU << shift));
            any |= static_cast<std::uint32_t>(any_bytes[p]) << shift;
        }
    }

    [[nodiscard]] std::int32_t differing() const {
        return static_cast<std::int32_t>((all ^ any) & 0xFFFFFF);
    }
};

} // namespace velto::words
