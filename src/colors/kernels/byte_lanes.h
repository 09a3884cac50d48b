#pragma once

// The building blocks of a vector kernel, written once for any register width (one lane
// or more): a kernel whose registers are 16-byte lanes with a byte shuffle within each
// lane and a byte compare gives those two operations (LaneOperations), and takes from
// here its neighbour count and its fill of runs, and, if it loads lanes too (LoadsLanes),
// its classification of a partition's blocks. Compiled in each kernel's file, inside its
// target region (see instructions.h); included by every kernel, used by the vector ones,
// whose registers are the compilers' vector types of long long, as the intrinsics' are.

#include "colors/kernels/instructions.h"
#include "colors/kernels/registers.h"

namespace velto::kernels {

// What a vector kernel's instructions do at its width.
template <typename L>
concept LaneOperations = requires(typename L::Register r) {
    // Byte j of each lane takes the byte of the same lane that byte j of the control
    // names (0 to 15), or zero where the control byte has its top bit set.
    { L::shuffle_lanes(r, r) } -> std::same_as<typename L::Register>;
    // Bit j set where byte j of the two registers is the same (bits from the register's
    // width up are ignored).
    { L::equal_bytes(r, r) } -> std::same_as<std::uint64_t>;
};

// A register of 16-byte lanes, lane l read from `at + l * apart`: what the
// classification of blocks gathers its key bytes with, for a kernel whose partitions
// swap their pairs in memory (a kernel with block steps of its own need not load lanes).
template <typename L>
concept LoadsLanes = requires(const std::uint8_t* at, std::ptrdiff_t apart) {
    { L::load_lanes(at, apart) } -> std::same_as<typename L::Register>;
};

namespace {

inline constexpr int lane_bytes = 16;
inline constexpr int widest_register = 64;

// Shuffle controls that gather key byte `c` of a lane's 16 elements from their 48 bytes:
// element j's byte is at 3j + c, in the first, second or third 16 bytes (`part`). The
// same in every lane.
struct GatherControls {
    alignas(widest_register) std::uint8_t of[element_bytes][element_bytes][widest_register];
};

// The shuffle control that spreads a key, held in every 4 bytes of a lane, over the
// bytes of a register as elements: byte j of lane l is byte (16l + j) % 3 of a key.
struct FillControl {
    alignas(widest_register) std::uint8_t of[widest_register];
};

constexpr FillControl make_fill_control() {
    FillControl f{};
    for (int byte = 0; byte < widest_register; ++byte) {
        f.of[byte] = static_cast<std::uint8_t>(byte % element_bytes);
    }
    return f;
}

inline constexpr FillControl fill_control = make_fill_control();

constexpr GatherControls make_gather_controls() {
    GatherControls g{};
    for (int c = 0; c < element_bytes; ++c) {
        for (int part = 0; part < element_bytes; ++part) {
            for (int byte = 0; byte < widest_register; ++byte) {
                const int at = 3 * (byte % lane_bytes) + c - lane_bytes * part;
                g.of[c][part][byte] = static_cast<std::uint8_t>(at >= 0 && at < 16 ? at : 0x80);
            }
        }
    }
    return g;
}

inline constexpr GatherControls gather_controls = make_gather_controls();

template <LaneOperations L>
struct LaneInstructions : RegisterOperations<L>, L {
    using Register = typename L::Register;
    using Operations = RegisterOperations<L>;
    using Operations::both;
    using Operations::load;
    using Operations::register_bytes;
    static_assert(register_bytes % lane_bytes == 0 && register_bytes <= widest_register);

    // Bit j set where byte j of the two registers is the same.
    static std::uint64_t same_bytes(Register a, Register b) {
        constexpr std::uint64_t width =
            register_bytes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << register_bytes) - 1;
        return L::equal_bytes(a, b) & width;
    }

    // Key byte `c` of each element of the group at `at`, one byte each in element order:
    // lane l holds the bytes of elements 16l to 16l + 15, gathered from their 48 bytes.
    static Register key_bytes(const std::uint8_t* at, const Register (&controls)[element_bytes]) {
        constexpr std::ptrdiff_t lane = lane_bytes;
        constexpr std::ptrdiff_t apart = element_bytes * lane;
        return L::shuffle_lanes(L::load_lanes(at, apart), controls[0]) |
               L::shuffle_lanes(L::load_lanes(at + lane, apart), controls[1]) |
               L::shuffle_lanes(L::load_lanes(at + 2 * lane, apart), controls[2]);
    }

    // A run's first register_bytes / 3 elements, one store of the key spread over a
    // register (FillsRuns).
    static constexpr std::ptrdiff_t fill_bytes = register_bytes;
    static constexpr std::int64_t fill_elements = register_bytes / element_bytes;

    static void fill_run(std::uint8_t* at, std::uint32_t key) {
        // The key in every 4 bytes: a scalar operand is spread over the vector.
        const Register keys = Register{} + static_cast<long long>(key | std::uint64_t{key} << 32);
        const Register spread = L::shuffle_lanes(keys, load(fill_control.of));
        std::memcpy(at, &spread, sizeof spread);
    }

    // The level's key byte of each group of the block, its bit tested in every byte.
    struct Classifier {
        Register controls[element_bytes];
        Register bit;

        explicit Classifier(int level) {
            for (std::ptrdiff_t part = 0; part < element_bytes; ++part) {
                controls[part] = load(gather_controls.of[level >> 3][part]);
            }
            std::uint8_t bits[register_bytes];
            std::memset(bits, 1 << (level & 7), sizeof bits);
            bit = load(bits);
        }

        [[nodiscard]] std::uint64_t
        classify(const std::uint8_t* block) const requires LoadsLanes<L> {
            std::uint64_t set = 0;
            for (int g = 0; g < block_elements; g += register_bytes) {
                const Register key_bits = both(key_bytes(element_at(block, g), controls), bit);
                set |= same_bytes(key_bits, bit) << g;
            }
            return set;
        }
    };

    // The group's 3 * register_bytes bytes against those one element on: bit 3i + c of
    // `same` is set when byte c of element i equals that of element i + 1. Element i
    // differs from the next when any of its three bits is clear: each bit is ORed with
    // the two above it, and bits 3i counted.
    static int changes_in_group(const std::uint8_t* at) {
        constexpr int bits = element_bytes * register_bytes;
        constexpr std::size_t words = (bits + 63) / 64;
        std::uint64_t same[words + 1] = {};
        for (int r = 0; r < element_bytes; ++r) {
            const std::uint8_t* const bytes = at + r * register_bytes;
            same[r * register_bytes / 64] |= same_bytes(load(bytes), load(bytes + element_bytes))
                                             << (r * register_bytes % 64);
        }
        constexpr std::uint64_t every_third = 0x9249249249249249ULL; // bits 0, 3, ..., 63
        int changes = 0;
        for (std::size_t k = 0; k < words; ++k) {
            const auto valid = std::min<std::size_t>(bits - 64 * k, 64);
            const std::size_t first = (3 - k % 3) % 3;
            const std::uint64_t in_word =
                valid == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
            const std::uint64_t differ = ~same[k] & in_word;
            const std::uint64_t next = ~same[k + 1] & (k + 1 < words ? ~std::uint64_t{0} : 0);
            const std::uint64_t any =
                differ | (differ >> 1 | next << 63) | (differ >> 2 | next << 62);
            // Word k starts at bit 64k, so its first element starts at bit `first`.
            changes += std::popcount(any & (every_third << first) & in_word);
        }
        return changes;
    }
};

} // namespace
} // namespace velto::kernels
