#pragma once

// The key bits of a partition's parts, from the elements as they end up: the next level
// learns where a part's keys differ without reading the part again. Compiled in each
// kernel's file, with its registers (see instructions.h).

#include "colors/kernels/instructions.h"

namespace velto::kernels {
namespace {

// The bits shared by every key added (their AND) and the bits set in any (their OR).
template <ByteRegisters I>
struct KeyBits {
    using Register = typename I::Register;
    // A group's bytes fill three registers. Byte p of a group holds byte p % 3 of its
    // element's key, so the registers' word j holds the same key bytes in the same
    // places as word j + 3.
    static constexpr int group_elements = I::register_bytes;

    Register and_registers[element_bytes];
    Register or_registers[element_bytes];
    std::uint32_t and_keys = 0xFFFFFF; // of the elements added one by one
    std::uint32_t or_keys = 0;

    // Written out, so that it is compiled for the kernel's instructions like the rest.
    KeyBits()
        : and_registers{I::ones(), I::ones(), I::ones()}, or_registers{I::zeros(), I::zeros(),
                                                                       I::zeros()} {}

    // A group, as it stands in three registers.
    void add_group(Register first, Register second, Register third) {
        const Register group[element_bytes] = {first, second, third};
        for (std::ptrdiff_t r = 0; r < element_bytes; ++r) {
            and_registers[r] = I::both(and_registers[r], group[r]);
            or_registers[r] = I::either(or_registers[r], group[r]);
        }
    }

    // A run of `count` elements. A run of a group or more ends with a group that
    // overlaps the one before: elements seen twice change neither the AND nor the OR.
    void add(const std::uint8_t* at, std::int64_t count) {
        if (count < group_elements) {
            for (std::int64_t i = 0; i < count; ++i) {
                const auto key = static_cast<std::uint32_t>(color_key(element_at(at, i)));
                and_keys &= key;
                or_keys |= key;
            }
            return;
        }
        for (std::int64_t i = 0;; i += group_elements) {
            const std::uint8_t* const group = element_at(at, std::min(i, count - group_elements));
            add_group(I::load(group), I::load(group + I::register_bytes),
                      I::load(group + 2 * I::register_bytes));
            if (i + group_elements >= count) {
                break;
            }
        }
    }

    // The bits set in some key but not in all; none when nothing was added.
    [[nodiscard]] std::int32_t differing() const {
        const std::uint32_t and_bits = key_of(and_registers, ~std::uint64_t{0}) & and_keys;
        const std::uint32_t or_bits = key_of(or_registers, 0) | or_keys;
        return static_cast<std::int32_t>(or_bits & ~and_bits & 0xFFFFFF);
    }

private:
    // ANDs (fill all ones) or ORs (fill zero) the places of each key byte in three
    // registers into one key.
    static std::uint32_t key_of(const Register (&registers)[element_bytes], std::uint64_t fill) {
        const auto combine = [fill](std::uint64_t a, std::uint64_t b) {
            return fill != 0 ? a & b : a | b;
        };
        constexpr std::size_t words = element_bytes * I::register_bytes / 8;
        std::uint64_t word[words];
        for (std::ptrdiff_t r = 0; r < element_bytes; ++r) {
            I::store(registers[r], word + r * (I::register_bytes / 8));
        }
        std::uint64_t w[3] = {word[0], word[1], word[2]};
        for (std::size_t j = 3; j < words; ++j) {
            w[j % 3] = combine(w[j % 3], word[j]);
        }
        // Byte b of word 0 holds key byte b % 3, of word 1 key byte (b + 2) % 3, of word 2
        // key byte (b + 1) % 3: words 1 and 2 are shifted into the places of word 0
        // (vacated places take `fill`), then bytes b, b + 3 and b + 6 folded together.
        const auto up = [fill](std::uint64_t x, int places) {
            return x << (8 * places) | (fill >> (64 - 8 * places));
        };
        const auto down = [fill](std::uint64_t x, int places) {
            return x >> (8 * places) | (fill << (64 - 8 * places));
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

// The key bits of each part's settled elements: those a partition has moved past, which
// stay where they are.
template <ByteRegisters I>
struct PartKeyBits {
    KeyBits<I> lower;
    KeyBits<I> upper;

    void add_settled(const std::uint8_t* at, std::int64_t count, Side side) {
        (side == Side::lower ? lower : upper).add(at, count);
    }

    [[nodiscard]] std::int32_t differing(Side side) const {
        return (side == Side::lower ? lower : upper).differing();
    }
};

} // namespace
} // namespace velto::kernels
