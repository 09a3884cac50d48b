#pragma once

// The key bits of a partition's parts, from the elements as they end up: the next level
// learns where a part's keys differ without reading the part again. Compiled in each
// kernel's file, with its registers (see instructions.h).

#include "colors/kernels/instructions.h"

namespace velto::kernels {
namespace {

// The bits shared by every key added and the bits set in any.
template <ByteRegisters I>
struct KeyBits {
    using Bytes = typename I::Bytes;
    // A group is `I::bytes` elements in three registers. Byte p of a group holds byte
    // p % 3 of its element's key, so the registers' word j holds the same key bytes in
    // the same places as word j + 3.
    static constexpr int group = I::bytes;

    Bytes all[3];
    Bytes any[3];
    std::uint32_t all_keys = 0xFFFFFF; // of the elements added one by one
    std::uint32_t any_keys = 0;

    // Written out, so that it is compiled for the kernel's instructions like the rest.
    KeyBits() : all{I::ones(), I::ones(), I::ones()}, any{I::zeros(), I::zeros(), I::zeros()} {}

    void add_group(Bytes first, Bytes second, Bytes third) {
        const Bytes bytes[3] = {first, second, third};
        for (int r = 0; r < 3; ++r) {
            all[r] = I::both(all[r], bytes[r]);
            any[r] = I::either(any[r], bytes[r]);
        }
    }

    // A run of `count` elements. A run of a group or more ends with a group that
    // overlaps the one before: elements seen twice change neither the AND nor the OR.
    void add(const std::uint8_t* at, std::int64_t count) {
        if (count < group) {
            for (std::int64_t i = 0; i < count; ++i) {
                const auto key = static_cast<std::uint32_t>(color_key(element_at(at, i)));
                all_keys &= key;
                any_keys |= key;
            }
            return;
        }
        for (std::int64_t i = 0;; i += group) {
            const std::uint8_t* const bytes = element_at(at, std::min(i, count - group));
            add_group(I::load(bytes), I::load(bytes + I::bytes), I::load(bytes + 2 * I::bytes));
            if (i + group >= count) {
                break;
            }
        }
    }

    // The bits set in some key but not in all; none when nothing was added.
    [[nodiscard]] std::int32_t differing() const {
        const std::uint32_t all_bits = key_of(all, ~std::uint64_t{0}) & all_keys;
        const std::uint32_t any_bits = key_of(any, 0) | any_keys;
        return static_cast<std::int32_t>(any_bits & ~all_bits & 0xFFFFFF);
    }

private:
    // ANDs (fill all ones) or ORs (fill zero) the places of each key byte in three
    // registers into one key.
    static std::uint32_t key_of(const Bytes (&registers)[3], std::uint64_t fill) {
        const auto combine = [fill](std::uint64_t a, std::uint64_t b) {
            return fill != 0 ? a & b : a | b;
        };
        constexpr std::size_t words = 3 * I::bytes / 8;
        std::uint64_t word[words];
        for (std::ptrdiff_t r = 0; r < 3; ++r) {
            I::store(registers[r], word + r * (I::bytes / 8));
        }
        std::uint64_t w[3] = {word[0], word[1], word[2]};
        for (std::size_t j = 3; j < words; ++j) {
            w[j % 3] = combine(w[j % 3], word[j]);
        }
        // Byte b of word 0 holds key byte b % 3, of word 1 key byte (b + 2) % 3, of word 2
        // key byte (b + 1) % 3: words 1 and 2 are shifted into the places of word 0
        // (vacated places take `fill`), then bytes b, b + 3 and b + 6 folded together.
        const auto up = [fill](std::uint64_t x, int bytes) {
            return x << (8 * bytes) | (fill >> (64 - 8 * bytes));
        };
        const auto down = [fill](std::uint64_t x, int bytes) {
            return x >> (8 * bytes) | (fill << (64 - 8 * bytes));
        };
        std::uint64_t x = w[0];
        x = combine(x, up(w[1], 2));
        x = combine(x, down(w[1], 1));
        x = combine(x, up(w[2], 1));
        x = combine(x, down(w[2], 2));
        x = combine(x, down(x, 3));
        x = combine(x, down(x, 3));
        return static_cast<std::uint32_t>(x & 0xFFFFFF);
    }
};

// The part of a partition an element ends up in: the lower part holds the keys with
// the level's bit clear.
enum class Side { lower, upper };

// The key bits of each part's settled elements: those a partition has moved past, which
// stay where they are.
template <ByteRegisters I>
struct PartKeyBits {
    KeyBits<I> lower;
    KeyBits<I> upper;

    void settle(const std::uint8_t* at, std::int64_t count, Side side) {
        (side == Side::lower ? lower : upper).add(at, count);
    }

    [[nodiscard]] std::int32_t differing(Side side) const {
        return (side == Side::lower ? lower : upper).differing();
    }
};

} // namespace
} // namespace velto::kernels
