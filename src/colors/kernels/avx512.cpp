// The AVX-512 kernel (F, BW, VBMI and VBMI2, with BMI2 and POPCNT: Intel since Ice Lake
// servers, AMD since Zen 4): 64-byte registers of four lanes, and a partition's blocks
// held in registers as byte planes while their pairs are swapped, one two-source byte
// permute per plane whatever the number of pairs.
#include "colors/kernels/instructions.h"

#include <immintrin.h>

VELTO_KERNEL_REGION
#include "colors/kernels/kernel_of.h"

namespace velto::kernels {
namespace {

// A block of 64 elements is 192 bytes: three registers, in which element i's bytes are
// bytes 3i, 3i + 1 and 3i + 2. As planes it is three registers too: plane c holds byte c
// of every element, element i in lane i.

// Any of 192 bytes, by its index, for each byte of a register: indices below 128 come
// from the first two registers, the rest from the last two, and `from_high` picks
// between the two permutes.
struct PermuteTable {
    alignas(64) std::uint8_t low[64];
    alignas(64) std::uint8_t high[64];
    std::uint64_t from_high;
};

constexpr PermuteTable permute_table(const int (&source)[64]) {
    PermuteTable t{};
    for (int p = 0; p < 64; ++p) {
        t.low[p] = static_cast<std::uint8_t>(source[p] & 127);
        t.high[p] = static_cast<std::uint8_t>((source[p] - 64) & 127);
        t.from_high |= std::uint64_t{source[p] >= 128 ? 1U : 0U} << p;
    }
    return t;
}

struct Tables {
    PermuteTable plane[element_bytes];     // plane c from a block's registers
    PermuteTable register_[element_bytes]; // register r from a block's planes
};

constexpr Tables make_tables() {
    Tables t{};
    for (int i = 0; i < 3; ++i) {
        int plane[64]{};
        int register_[64]{};
        for (int p = 0; p < 64; ++p) {
            plane[p] = 3 * p + i;
            register_[p] = 64 * ((64 * i + p) % 3) + (64 * i + p) / 3;
        }
        t.plane[i] = permute_table(plane);
        t.register_[i] = permute_table(register_);
    }
    return t;
}

constexpr Tables tables = make_tables();

// Sixteen keys as words and as 48 packed bytes: byte b of word k is packed byte 3k + b.
struct KeyTables {
    alignas(64) std::uint8_t spread[64]; // word byte -> packed byte
    alignas(64) std::uint8_t pack[64];   // packed byte -> word byte
    std::uint64_t key_bytes;             // the word bytes that hold a key byte
};

constexpr KeyTables make_key_tables() {
    KeyTables t{};
    for (int k = 0; k < 16; ++k) {
        for (int b = 0; b < 4; ++b) {
            t.spread[4 * k + b] = static_cast<std::uint8_t>(b < 3 ? 3 * k + b : 0);
            if (b < 3) {
                t.key_bytes |= std::uint64_t{1} << (4 * k + b);
                t.pack[3 * k + b] = static_cast<std::uint8_t>(4 * k + b);
            }
        }
    }
    return t;
}

constexpr KeyTables key_tables = make_key_tables();

constexpr std::uint64_t packed_keys = (std::uint64_t{1} << 48) - 1; // 16 keys' bytes

struct LaneIndices {
    alignas(64) std::uint8_t index[64];
};

constexpr LaneIndices make_lane_indices() {
    LaneIndices l{};
    for (int i = 0; i < 64; ++i) {
        l.index[i] = static_cast<std::uint8_t>(i);
    }
    return l;
}

constexpr LaneIndices lane_indices = make_lane_indices();

// A block's three registers or three planes.
struct Three {
    __m512i r0;
    __m512i r1;
    __m512i r2;
};

Three load_block(const std::uint8_t* at) {
    return {_mm512_loadu_si512(at), _mm512_loadu_si512(at + 64), _mm512_loadu_si512(at + 128)};
}

void store_block(std::uint8_t* at, const Three& block) {
    _mm512_storeu_si512(at, block.r0);
    _mm512_storeu_si512(at + 64, block.r1);
    _mm512_storeu_si512(at + 128, block.r2);
}

__m512i permute(const Three& from, const PermuteTable& t) {
    const __m512i from_01 = _mm512_permutex2var_epi8(from.r0, _mm512_load_si512(t.low), from.r1);
    const __m512i from_12 = _mm512_permutex2var_epi8(from.r1, _mm512_load_si512(t.high), from.r2);
    return _mm512_mask_blend_epi8(t.from_high, from_01, from_12);
}

struct HeldInRegisters;

struct Lanes {
    using Register = __m512i;

    static Register shuffle_lanes(Register bytes, Register control) {
        return _mm512_shuffle_epi8(bytes, control);
    }
    static std::uint64_t equal_bytes(Register a, Register b) {
        return _mm512_cmpeq_epi8_mask(a, b);
    }

    // Its partitions hold their blocks in registers.
    using BlockSteps = HeldInRegisters;

    // Sixteen keys a step: 48 bytes spread into sixteen words, or packed from them.
    static constexpr int keys_per_move = 16;

    static void load_keys(const std::uint8_t* at, std::uint32_t* key) {
        const __m512i packed = _mm512_maskz_loadu_epi8(packed_keys, at);
        _mm512_store_si512(key, _mm512_maskz_permutexvar_epi8(key_tables.key_bytes,
                                                              _mm512_load_si512(key_tables.spread),
                                                              packed));
    }

    static void store_keys(const std::uint32_t* key, std::uint8_t* at) {
// GCC 12's _mm512_permutexvar_epi8 starts from _mm512_undefined_epi32(), which it then
// reports as maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        _mm512_mask_storeu_epi8(
            at, packed_keys,
            _mm512_permutexvar_epi8(_mm512_load_si512(key_tables.pack), _mm512_load_si512(key)));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
};

using Instructions = LaneInstructions<Lanes>;

// The block steps of this kernel. The left and right blocks whose pairs are being
// swapped stay in registers as planes, so that a swap of k pairs is one two-source
// permute per plane, whatever k: the k lowest bits of each mask are the pairs. A block is
// written back when the loop moves past it, and its key bits taken from the registers
// written.
struct HeldInRegisters : PartKeyBits<Instructions> {
    struct HeldBlock {
        std::uint8_t* at = nullptr;
        bool active = false; // holds a block not yet written back
        bool dirty = false;  // ... that has changed
        Three planes{};
    };

    __m512i bit_mask;
    int key_byte;
    HeldBlock left;
    HeldBlock right;

    explicit HeldInRegisters(int bit)
        : bit_mask(_mm512_set1_epi8(static_cast<char>(1 << (bit & 7)))), key_byte(bit >> 3) {}

    std::uint64_t take_left(std::uint8_t* at) { return take(left, at, Side::lower); }

    std::uint64_t take_right(std::uint8_t* at) { return take(right, at, Side::upper); }

    // The j-th misplaced element of the left block and the j-th of the right one change
    // places, for every j up to the fewer of the two: one permute of each plane over both
    // blocks' byte positions (the right block's as 64 + position).
    void swap_pairs(std::uint64_t& left_misplaced, std::uint64_t& right_misplaced) {
        if (left_misplaced == 0 || right_misplaced == 0) {
            return; // one side's block has nothing to swap, and is not held
        }
        const auto pairs = static_cast<unsigned>(
            std::min(_mm_popcnt_u64(left_misplaced), _mm_popcnt_u64(right_misplaced)));
        const std::uint64_t first_pairs = _bzhi_u64(~std::uint64_t{0}, pairs);
        const std::uint64_t left_pairs = _pdep_u64(first_pairs, left_misplaced);
        const std::uint64_t right_pairs = _pdep_u64(first_pairs, right_misplaced);
        const __m512i lane = _mm512_load_si512(lane_indices.index);
        const __m512i right_lane = _mm512_add_epi8(lane, _mm512_set1_epi8(64));
        const __m512i to_left = _mm512_mask_expand_epi8(
            lane, left_pairs, _mm512_maskz_compress_epi8(right_pairs, right_lane));
        const __m512i to_right = _mm512_mask_expand_epi8(
            right_lane, right_pairs, _mm512_maskz_compress_epi8(left_pairs, lane));
        Three& l = left.planes;
        Three& r = right.planes;
        const Three new_left = {_mm512_permutex2var_epi8(l.r0, to_left, r.r0),
                                _mm512_permutex2var_epi8(l.r1, to_left, r.r1),
                                _mm512_permutex2var_epi8(l.r2, to_left, r.r2)};
        r = {_mm512_permutex2var_epi8(l.r0, to_right, r.r0),
             _mm512_permutex2var_epi8(l.r1, to_right, r.r1),
             _mm512_permutex2var_epi8(l.r2, to_right, r.r2)};
        l = new_left;
        left.dirty = true;
        right.dirty = true;
        left_misplaced &= ~left_pairs;
        right_misplaced &= ~right_pairs;
    }

    void write_back() {
        put_back(left, Side::lower, false);
        put_back(right, Side::upper, false);
    }

private:
    // Reads a whole block and classifies it; holds it as planes if any of its elements
    // belong in the other part, or settles it at once.
    std::uint64_t take(HeldBlock& held, std::uint8_t* at, Side side) {
        put_back(held, side, true);
        const Three block = load_block(at);
        const __m512i bit_plane = permute(block, tables.plane[key_byte]);
        const std::uint64_t set = _mm512_test_epi8_mask(bit_plane, bit_mask);
        const std::uint64_t misplaced = side == Side::lower ? set : ~set;
        if (misplaced != 0) {
            held.at = at;
            held.active = true;
            held.planes = {key_byte == 0 ? bit_plane : permute(block, tables.plane[0]),
                           key_byte == 1 ? bit_plane : permute(block, tables.plane[1]),
                           key_byte == 2 ? bit_plane : permute(block, tables.plane[2])};
        } else {
            (side == Side::lower ? lower : upper).add_group(block.r0, block.r1, block.r2);
        }
        return misplaced;
    }

    // Writes a held block back if it changed and, once the loop has moved past it, adds
    // it to its part's key bits from the registers written.
    void put_back(HeldBlock& held, Side side, bool settled) {
        if (!held.active) {
            return;
        }
        const Three registers = {permute(held.planes, tables.register_[0]),
                                 permute(held.planes, tables.register_[1]),
                                 permute(held.planes, tables.register_[2])};
        if (held.dirty) {
            store_block(held.at, registers);
        }
        if (settled) {
            (side == Side::lower ? lower : upper)
                .add_group(registers.r0, registers.r1, registers.r2);
        }
        held.active = false;
        held.dirty = false;
    }
};

} // namespace
} // namespace velto::kernels
VELTO_KERNEL_REGION_END

VELTO_DEFINE_KERNEL(kernels::Instructions)
