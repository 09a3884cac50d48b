#pragma once

// Elements read as machine words, and the key bits of runs of them: shared by the
// kernels.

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

// The key bits shared by every element seen (`all`) and set in any (`any`).
struct KeyBits {
    std::uint32_t all = 0xFFFFFF;
    std::uint32_t any = 0;

    void add(std::uint32_t key) {
        all &= key;
        any |= key;
    }

    void add(const KeyBits& other) {
        all &= other.all;
        any |= other.any;
    }

    // The bits set in some key but not in all; none when no key was added.
    [[nodiscard]] std::int32_t differing() const {
        return static_cast<std::int32_t>(any & ~all & 0xFFFFFF);
    }
};

// Key bits of runs of whole elements ANDed and ORed as little-endian words: word j of a
// run holds its bytes 8j to 8j + 7, so words whose indices differ by a multiple of three
// hold the same key bytes in the same lanes, and three words keep them all.
struct WordKeyBits {
    std::uint64_t all[3] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
    std::uint64_t any[3] = {0, 0, 0};

    // The three words of a group of 8 elements.
    void add_group(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2) {
        all[0] &= w0;
        all[1] &= w1;
        all[2] &= w2;
        any[0] |= w0;
        any[1] |= w1;
        any[2] |= w2;
    }

    // `count` words (a multiple of three) ANDed and ORed already, as a vector register
    // holds them.
    void add_words(const std::uint64_t* all_words, const std::uint64_t* any_words, int count) {
        for (int j = 0; j < count; j += 3) {
            for (int k = 0; k < 3; ++k) {
                all[k] &= all_words[j + k];
                any[k] |= any_words[j + k];
            }
        }
    }

    // The key bits: the bytes of the three words brought into the lanes of the first,
    // where byte b holds key byte b % 3 (shifts fill the lanes they vacate with `fill`),
    // then the lanes of each key byte folded into bytes 0 to 2.
    [[nodiscard]] KeyBits key_bits() const {
        return {static_cast<std::uint32_t>(fold(all, ~std::uint64_t{0})),
                static_cast<std::uint32_t>(fold(any, 0))};
    }

private:
    // ANDs (fill all ones) or ORs (fill zero) the lanes of each key byte of three words.
    static std::uint64_t fold(const std::uint64_t (&w)[3], std::uint64_t fill) {
        const auto combine = [fill](std::uint64_t a, std::uint64_t b) {
            return fill != 0 ? a & b : a | b;
        };
        const auto shifted_up = [fill](std::uint64_t x, int bytes) {
            return x << (8 * bytes) | (fill >> (64 - 8 * bytes));
        };
        const auto shifted_down = [fill](std::uint64_t x, int bytes) {
            return x >> (8 * bytes) | (fill << (64 - 8 * bytes));
        };
        // Byte b of word 1 holds key byte (b + 2) % 3, of word 2 key byte (b + 1) % 3.
        std::uint64_t x = w[0];
        x = combine(x, shifted_up(w[1], 2));
        x = combine(x, shifted_down(w[1], 1));
        x = combine(x, shifted_up(w[2], 1));
        x = combine(x, shifted_down(w[2], 2));
        // Bytes b, b + 3 and b + 6 hold the same key byte.
        x = combine(x, shifted_down(x, 3));
        x = combine(x, shifted_down(x, 3));
        return x & 0xFFFFFF;
    }
};

// The key bits of the elements of settled blocks, for a kernel that reads them as words:
// groups of 8 elements a word at a time, the rest one by one.
struct ElementKeyBits {
    WordKeyBits words;
    KeyBits rest;

    // A run of 8 or more ends with a group that overlaps the one before: elements seen
    // twice change neither the AND nor the OR.
    void add(const std::uint8_t* at, std::int64_t count) {
        if (count < group_elements) {
            for (std::int64_t i = 0; i < count; ++i) {
                const std::uint8_t* const element = at + 3 * i;
                rest.add(
                    static_cast<std::uint32_t>(element[0] | element[1] << 8 | element[2] << 16));
            }
            return;
        }
        for (std::int64_t i = 0;; i += group_elements) {
            const std::uint8_t* const group =
                at + 3 * (i + group_elements <= count ? i : count - group_elements);
            words.add_group(load_word(group), load_word(group + 8), load_word(group + 16));
            if (i + group_elements >= count) {
                break;
            }
        }
    }

    [[nodiscard]] std::int32_t differing() const {
        KeyBits bits = words.key_bits();
        bits.add(rest);
        return bits.differing();
    }
};

} // namespace velto::words
