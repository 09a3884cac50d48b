// The AVX-512 kernel (AVX-512 F, BW, VBMI and VBMI2, with BMI2 and POPCNT): blocks held
// in registers as byte planes, pairs swapped with one two-source byte permute per plane,
// and the neighbour count and small slices with byte compares and mask tests. Its
// functions are compiled for those instructions alone, and run only where the processor
// has them.
#define VELTO_KERNEL_TARGET                                                                        \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))
#include "colors/kernels/block_loop.h"
#include "colors/kernels/slice_loop.h"
#include "colors/kernels/words.h"

#include <immintrin.h>

// GCC 12's own permute, shuffle and extract intrinsics start from
// _mm512_undefined_epi32(), which it then reports as (maybe) uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define VELTO_VECTOR VELTO_KERNEL_TARGET
#define VELTO_VECTOR_INLINE VELTO_ALWAYS_INLINE

namespace velto {
namespace {

// A block of 64 elements is 192 bytes: three registers, in which element i's bytes are
// bytes 3i, 3i + 1 and 3i + 2. As planes it is three registers too: plane c holds byte c
// of every element, element i in lane i, or, in reverse order, in lane count - 1 - i.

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

// Plane `byte` of a full block, from its three registers, in either order.
constexpr PermuteTable plane_table(int byte, blocks::Order order) {
    int source[64]{};
    for (int lane = 0; lane < 64; ++lane) {
        const int element = order == blocks::Order::forward ? lane : 63 - lane;
        source[lane] = 3 * element + byte;
    }
    return permute_table(source);
}

// Register r of a full block, from its three planes in either order.
constexpr PermuteTable register_table(int r, blocks::Order order) {
    int source[64]{};
    for (int p = 0; p < 64; ++p) {
        const int element = (64 * r + p) / 3;
        const int lane = order == blocks::Order::forward ? element : 63 - element;
        source[p] = 64 * ((64 * r + p) % 3) + lane;
    }
    return permute_table(source);
}

struct Tables {
    PermuteTable plane[2][3];     // [order][byte]
    PermuteTable register_[2][3]; // [order][register]
};

constexpr Tables tables_() {
    Tables t{};
    for (int order = 0; order < 2; ++order) {
        const auto o = order == 0 ? blocks::Order::forward : blocks::Order::reverse;
        for (int i = 0; i < 3; ++i) {
            t.plane[order][i] = plane_table(i, o);
            t.register_[order][i] = register_table(i, o);
        }
    }
    return t;
}

constexpr Tables tables = tables_();

struct Lanes {
    alignas(64) std::uint8_t index[64];
};

constexpr Lanes lanes_() {
    Lanes l{};
    for (int i = 0; i < 64; ++i) {
        l.index[i] = static_cast<std::uint8_t>(i);
    }
    return l;
}

constexpr Lanes lanes = lanes_();

// The lowest `count` bits; none for a count of zero or less.
VELTO_VECTOR_INLINE std::uint64_t first_bits(int count) {
    return count <= 0 ? 0 : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
}

VELTO_VECTOR_INLINE __m512i permute_block(__m512i a, __m512i b, __m512i c, const PermuteTable& t) {
    const __m512i from_ab = _mm512_permutex2var_epi8(a, _mm512_load_si512(t.low), b);
    const __m512i from_bc = _mm512_permutex2var_epi8(b, _mm512_load_si512(t.high), c);
    return _mm512_mask_blend_epi8(t.from_high, from_ab, from_bc);
}

// A block's three registers or three planes.
struct Three {
    __m512i r0;
    __m512i r1;
    __m512i r2;
};

// A short block is read with masks, which never touch the bytes past it.
VELTO_VECTOR_INLINE Three load_block(const std::uint8_t* at, int count) {
    if (count == blocks::block_elements) {
        return {_mm512_loadu_si512(at), _mm512_loadu_si512(at + 64), _mm512_loadu_si512(at + 128)};
    }
    const int bytes = 3 * count;
    return {_mm512_maskz_loadu_epi8(first_bits(bytes), at),
            _mm512_maskz_loadu_epi8(first_bits(bytes - 64), at + 64),
            _mm512_maskz_loadu_epi8(first_bits(bytes - 128), at + 128)};
}

// Only whole blocks are ever written back.
VELTO_VECTOR_INLINE void store_block(std::uint8_t* at, const Three& block) {
    _mm512_storeu_si512(at, block.r0);
    _mm512_storeu_si512(at + 64, block.r1);
    _mm512_storeu_si512(at + 128, block.r2);
}

// Plane `byte` of a block, in the given order; a short block only forward.
template <blocks::Order order>
VELTO_VECTOR_INLINE __m512i plane_of(const Three& block, int byte) {
    return permute_block(block.r0, block.r1, block.r2,
                         tables.plane[order == blocks::Order::forward ? 0 : 1][byte]);
}

// Key bits ANDed and ORed over blocks as they stand in their three registers.
struct VectorKeyBits {
    Three all;
    Three any;

    VELTO_VECTOR VectorKeyBits()
        : all{_mm512_set1_epi8(-1), _mm512_set1_epi8(-1), _mm512_set1_epi8(-1)},
          any{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()} {}

    // A block of `count` elements; bytes past its end do not count.
    VELTO_VECTOR_INLINE void add(const Three& block, int count) {
        if (count == blocks::block_elements) {
            add_bytes(block);
            return;
        }
        const int bytes = 3 * count;
        const __m512i ones = _mm512_set1_epi8(-1);
        const std::uint64_t used[3] = {first_bits(bytes), first_bits(bytes - 64),
                                       first_bits(bytes - 128)};
        all = {_mm512_and_si512(all.r0, _mm512_mask_mov_epi8(ones, used[0], block.r0)),
               _mm512_and_si512(all.r1, _mm512_mask_mov_epi8(ones, used[1], block.r1)),
               _mm512_and_si512(all.r2, _mm512_mask_mov_epi8(ones, used[2], block.r2))};
        any = {_mm512_or_si512(any.r0, _mm512_maskz_mov_epi8(used[0], block.r0)),
               _mm512_or_si512(any.r1, _mm512_maskz_mov_epi8(used[1], block.r1)),
               _mm512_or_si512(any.r2, _mm512_maskz_mov_epi8(used[2], block.r2))};
    }

    VELTO_VECTOR_INLINE void add_bytes(const Three& block) {
        all = {_mm512_and_si512(all.r0, block.r0), _mm512_and_si512(all.r1, block.r1),
               _mm512_and_si512(all.r2, block.r2)};
        any = {_mm512_or_si512(any.r0, block.r0), _mm512_or_si512(any.r1, block.r1),
               _mm512_or_si512(any.r2, block.r2)};
    }

    // Word j of the three registers holds the key bytes of word j % 3 of the first, as
    // does word j + 12: words 12 to 23 (the second register's upper half and the third's
    // lower half) are folded onto words 0 to 7, words 20 to 23 onto words 8 to 11, and
    // the twelve words left folded into three.
    [[nodiscard]] VELTO_VECTOR_INLINE std::int32_t differing() const {
        alignas(64) std::uint64_t all_words[12];
        alignas(64) std::uint64_t any_words[12];
        fold(all_words, _mm512_and_si512(all.r0, _mm512_shuffle_i64x2(all.r1, all.r2, 0x4E)),
             _mm512_shuffle_i64x2(all.r1, all.r2, 0xE4), true);
        fold(any_words, _mm512_or_si512(any.r0, _mm512_shuffle_i64x2(any.r1, any.r2, 0x4E)),
             _mm512_shuffle_i64x2(any.r1, any.r2, 0xE4), false);
        words::WordKeyBits word_bits;
        word_bits.add_words(all_words, any_words, 12);
        return word_bits.key_bits().differing();
    }

    // Words 0 to 7 and, from words 8 to 11 and 20 to 23, words 8 to 11.
    VELTO_VECTOR_INLINE static void fold(std::uint64_t* words, __m512i first, __m512i rest,
                                         bool and_) {
        const __m256i low = _mm512_castsi512_si256(rest);
        const __m256i high = _mm512_extracti64x4_epi64(rest, 1);
        _mm512_store_si512(words, first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(words + 8),
                           and_ ? _mm256_and_si256(low, high) : _mm256_or_si256(low, high));
    }
};

// The block steps with AVX-512. The left and right blocks that are being swapped stay in
// registers as planes, the right one in reverse order, so that a swap of k pairs is one
// two-source permute per plane, whatever k; they are written back when the loop moves
// past them, and their key bits are taken from the registers written.
struct VectorSteps {
    struct Held {
        std::uint8_t* at = nullptr;
        bool active = false; // holds a block not yet written back
        bool dirty = false;  // ... that has changed
        Three planes{};
    };

    __m512i bit_mask;
    int key_byte;
    Held left;
    Held right;
    VectorKeyBits lower_bits;
    VectorKeyBits upper_bits;

    VELTO_VECTOR explicit VectorSteps(int bit)
        : bit_mask(_mm512_set1_epi8(static_cast<char>(1 << (bit & 7)))), key_byte(bit >> 3) {}

    VELTO_VECTOR_INLINE static int count(std::uint64_t bits) {
        return static_cast<int>(_mm_popcnt_u64(bits));
    }

    VELTO_VECTOR_INLINE VectorKeyBits& bits_of(blocks::Side side) {
        return side == blocks::Side::lower ? lower_bits : upper_bits;
    }

    VELTO_VECTOR_INLINE std::uint64_t classify(const std::uint8_t* at, int count) const {
        const Three block = load_block(at, count);
        return _mm512_test_epi8_mask(plane_of<blocks::Order::forward>(block, key_byte), bit_mask) &
               first_bits(count);
    }

    VELTO_VECTOR_INLINE void settle(const std::uint8_t* at, std::int64_t count, blocks::Side side) {
        VectorKeyBits& bits = bits_of(side);
        for (std::int64_t i = 0; i < count; i += blocks::block_elements) {
            const int block = blocks::block_at_most(count - i);
            bits.add(load_block(at + 3 * i, block), block);
        }
    }

    // Reads a whole block and classifies it; holds it as planes if any of its elements
    // are to be swapped (`side` says which are), or settles it at once.
    template <blocks::Order order>
    VELTO_VECTOR_INLINE std::uint64_t take(Held& held, std::uint8_t* at, blocks::Side side) {
        release<order>(held, side);
        const Three block = load_block(at, blocks::block_elements);
        const __m512i bit_plane = plane_of<order>(block, key_byte);
        const std::uint64_t set = _mm512_test_epi8_mask(bit_plane, bit_mask);
        const std::uint64_t misplaced = side == blocks::Side::lower ? set : ~set;
        if (misplaced != 0) {
            held.at = at;
            held.active = true;
            held.planes = {key_byte == 0 ? bit_plane : plane_of<order>(block, 0),
                           key_byte == 1 ? bit_plane : plane_of<order>(block, 1),
                           key_byte == 2 ? bit_plane : plane_of<order>(block, 2)};
        } else {
            bits_of(side).add_bytes(block);
        }
        return set;
    }

    VELTO_VECTOR_INLINE std::uint64_t take_left(std::uint8_t* at) {
        return take<blocks::Order::forward>(left, at, blocks::Side::lower);
    }

    VELTO_VECTOR_INLINE std::uint64_t take_right(std::uint8_t* at) {
        return take<blocks::Order::reverse>(right, at, blocks::Side::upper);
    }

    // The k lowest bits of each mask are the pairs: left lane a_j takes right lane r_j,
    // and r_j takes a_j, through one permute over both blocks' lanes (right's as 64 + t).
    VELTO_VECTOR_INLINE void swap_pairs(std::uint64_t& highs, std::uint64_t& lows) {
        if (highs == 0 || lows == 0) {
            return; // one side's block has nothing to swap, and is not held
        }
        const auto high_count = static_cast<int>(_mm_popcnt_u64(highs));
        const auto low_count = static_cast<int>(_mm_popcnt_u64(lows));
        const std::uint64_t pairs = first_bits(high_count < low_count ? high_count : low_count);
        const std::uint64_t left_pairs = _pdep_u64(pairs, highs);
        const std::uint64_t right_pairs = _pdep_u64(pairs, lows);
        const __m512i lane = _mm512_load_si512(lanes.index);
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
        highs &= ~left_pairs;
        lows &= ~right_pairs;
    }

    // Writes a held block back if it changed; a block the loop moves past is settled
    // from the registers written.
    template <blocks::Order order>
    VELTO_VECTOR_INLINE void release(Held& held, blocks::Side side, bool settled = true) {
        if (!held.active) {
            return;
        }
        const Three& p = held.planes;
        const int o = order == blocks::Order::forward ? 0 : 1;
        const Three registers = {permute_block(p.r0, p.r1, p.r2, tables.register_[o][0]),
                                 permute_block(p.r0, p.r1, p.r2, tables.register_[o][1]),
                                 permute_block(p.r0, p.r1, p.r2, tables.register_[o][2])};
        if (held.dirty) {
            store_block(held.at, registers);
        }
        if (settled) {
            bits_of(side).add_bytes(registers);
        }
        held.active = false;
        held.dirty = false;
    }

    // The current blocks are written back; the loop settles them with the elements
    // between them, once those are partitioned.
    VELTO_VECTOR_INLINE void release() {
        release<blocks::Order::forward>(left, blocks::Side::lower, false);
        release<blocks::Order::reverse>(right, blocks::Side::upper, false);
    }

    [[nodiscard]] VELTO_VECTOR_INLINE std::int32_t differing(blocks::Side side) const {
        return (side == blocks::Side::lower ? lower_bits : upper_bits).differing();
    }
};

VELTO_VECTOR Parts partition_vector(std::uint8_t* base, std::int64_t n, int bit) {
    VectorSteps steps(bit);
    return blocks::partition(steps, base, n);
}

// 64 neighbour pairs per step: the block against the block one element on, byte by
// byte; an element differs from the next when any of its three bytes does.
VELTO_VECTOR std::int64_t count_changes_vector(const std::uint8_t* base, std::int64_t n) {
    std::int64_t changes = 0;
    std::int64_t j = 0;
    for (; j + 64 < n; j += 64) { // the block one on ends at element j + 64
        const std::uint8_t* const e = base + 3 * j;
        const __m512i differ[3] = {_mm512_movm_epi8(_mm512_cmpneq_epi8_mask(
                                       _mm512_loadu_si512(e), _mm512_loadu_si512(e + 3))),
                                   _mm512_movm_epi8(_mm512_cmpneq_epi8_mask(
                                       _mm512_loadu_si512(e + 64), _mm512_loadu_si512(e + 67))),
                                   _mm512_movm_epi8(_mm512_cmpneq_epi8_mask(
                                       _mm512_loadu_si512(e + 128), _mm512_loadu_si512(e + 131)))};
        const __m512i any = _mm512_or_si512(
            permute_block(differ[0], differ[1], differ[2], tables.plane[0][0]),
            _mm512_or_si512(permute_block(differ[0], differ[1], differ[2], tables.plane[0][1]),
                            permute_block(differ[0], differ[1], differ[2], tables.plane[0][2])));
        changes += static_cast<std::int64_t>(_mm_popcnt_u64(_mm512_movepi8_mask(any)));
    }
    for (; j + 1 < n; ++j) {
        changes += compare_color_keys(base + 3 * j, base + 3 * (j + 1)) != 0 ? 1 : 0;
    }
    return changes;
}

// Sixteen keys as words and as 48 packed bytes: byte b of word k is packed byte 3k + b.
struct KeyTables {
    alignas(64) std::uint8_t spread[64]; // word byte -> packed byte
    alignas(64) std::uint8_t pack[64];   // packed byte -> word byte
    std::uint64_t key_bytes;             // the word bytes that hold a key byte
};

constexpr KeyTables key_tables_() {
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

constexpr KeyTables key_tables = key_tables_();

struct VectorKeySteps {
    // Sixteen keys a step: 48 bytes spread into (or packed from) sixteen words.
    VELTO_VECTOR_INLINE static void load_keys(const std::uint8_t* base, int n, std::uint32_t* key) {
        const __m512i spread = _mm512_load_si512(key_tables.spread);
        for (int i = 0; i < n; i += 16) {
            const int count = n - i < 16 ? n - i : 16;
            const __m512i bytes =
                _mm512_maskz_loadu_epi8(first_bits(3 * count), base + element_bytes * i);
            _mm512_store_si512(key + i,
                               _mm512_maskz_permutexvar_epi8(key_tables.key_bytes, spread, bytes));
        }
    }

    VELTO_VECTOR_INLINE static void store_keys(const std::uint32_t* key, int n,
                                               std::uint8_t* base) {
        const __m512i pack = _mm512_load_si512(key_tables.pack);
        for (int i = 0; i < n; i += 16) {
            const int count = n - i < 16 ? n - i : 16;
            _mm512_mask_storeu_epi8(base + element_bytes * i, first_bits(3 * count),
                                    _mm512_permutexvar_epi8(pack, _mm512_load_si512(key + i)));
        }
    }
};

VELTO_VECTOR int sort_slice_vector(std::uint8_t* base, int n, int bit, int depth) {
    return slices::sort_slice(VectorKeySteps{}, base, n, bit, depth);
}

bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

} // namespace

const ColorKernel& avx512_kernel() {
    static constexpr ColorKernel kernel{"avx512",          supported,
                                        partition_vector,  count_changes_vector,
                                        sort_slice_vector, sort_by_counting};
    return kernel;
}

} // namespace velto
