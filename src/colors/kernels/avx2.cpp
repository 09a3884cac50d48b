// The AVX2 kernel: the partition's block steps and the neighbour count with byte
// shuffles and byte masks (AVX2, BMI1 and POPCNT: every x86-64 processor since about
// 2013). Its functions are compiled for those instructions alone, and run only where
// the processor has them. No pext or pdep: they are slow on many processors that
// have AVX2.
#include "colors/kernels/block_loop.h"

#include <immintrin.h>

#include <cstring>

#define VELTO_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace velto {
namespace {

// Half a block, 32 elements, is 96 bytes. Each 128-bit lane of the registers below
// holds 16 consecutive bytes of one 48-byte run of 16 elements: the low lane from
// elements 0 to 15, the high lane from elements 16 to 31.
struct HalfBlock {
    __m256i first;  // bytes 0-15 of each run
    __m256i second; // bytes 16-31
    __m256i third;  // bytes 32-47
};

VELTO_AVX2 inline __m256i load_lanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

VELTO_AVX2 inline HalfBlock load_half(const std::uint8_t* at) {
    return {load_lanes(at, at + 48), load_lanes(at + 16, at + 64), load_lanes(at + 32, at + 80)};
}

// Shuffle controls that gather byte `c` of each of 16 elements from a 48-byte run:
// element j's byte is at 3j + c, in the first, second or third 16 bytes.
struct GatherControls {
    alignas(32) std::int8_t from[3][32];
};

constexpr GatherControls gather_controls(int byte) {
    GatherControls g{};
    for (int part = 0; part < 3; ++part) {
        for (int lane = 0; lane < 2; ++lane) {
            for (int j = 0; j < 16; ++j) {
                const int at = 3 * j + byte - 16 * part;
                g.from[part][16 * lane + j] =
                    static_cast<std::int8_t>(at >= 0 && at < 16 ? at : -128);
            }
        }
    }
    return g;
}

constexpr GatherControls gathers[3] = {gather_controls(0), gather_controls(1), gather_controls(2)};

VELTO_AVX2 inline __m256i gather_part(__m256i bytes, const GatherControls& g, int part) {
    return _mm256_shuffle_epi8(bytes,
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(g.from[part])));
}

// Key byte `c` of the 32 elements, one byte each, in element order.
VELTO_AVX2 inline __m256i key_bytes(const HalfBlock& h, const GatherControls& g) {
    return _mm256_or_si256(_mm256_or_si256(gather_part(h.first, g, 0), gather_part(h.second, g, 1)),
                           gather_part(h.third, g, 2));
}

// Bit `shift` of each byte, as 32 bits: a 16-bit shift brings it to the top of both
// bytes of each pair, where movemask reads it.
VELTO_AVX2 inline std::uint32_t byte_bits(__m256i bytes, int shift) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_sll_epi16(bytes, _mm_cvtsi32_si128(7 - shift))));
}

std::uint64_t first_bits(int count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The block steps with AVX2: the two bits of 32 elements from three shuffles each, and
// pairs swapped one at a time.
struct Avx2Steps {
    const GatherControls& bit_bytes;
    const GatherControls& next_bytes;
    int shift;
    int next_shift;
    bool has_next;
    bool next_in_same_byte;

    explicit Avx2Steps(int bit)
        : bit_bytes(gathers[bit >> 3]), next_bytes(gathers[(bit > 0 ? bit - 1 : 0) >> 3]),
          shift(bit & 7), next_shift((bit > 0 ? bit - 1 : 0) & 7), has_next(bit > 0),
          next_in_same_byte((bit & 7) != 0) {}

    // Both bits of 32 elements: the key bit, and the next bit clear.
    VELTO_AVX2 inline void classify_half(const std::uint8_t* at, std::uint32_t& set,
                                         std::uint32_t& next_clear) const {
        const HalfBlock h = load_half(at);
        const __m256i bytes = key_bytes(h, bit_bytes);
        set = byte_bits(bytes, shift);
        if (has_next) {
            next_clear =
                ~byte_bits(next_in_same_byte ? bytes : key_bytes(h, next_bytes), next_shift);
        }
    }

    VELTO_AVX2 inline blocks::BlockClass classify(const std::uint8_t* elements, int count) const {
        std::uint32_t set[2] = {0, 0};
        std::uint32_t next_clear[2] = {0, 0};
        if (count == blocks::block_elements) {
            classify_half(elements, set[0], next_clear[0]);
            classify_half(elements + 96, set[1], next_clear[1]);
        } else {
            // A short block is read from a copy, so nothing past it is touched.
            alignas(32) std::uint8_t copy[3 * blocks::block_elements] = {};
            std::memcpy(copy, elements, static_cast<std::size_t>(3 * count));
            classify_half(copy, set[0], next_clear[0]);
            if (count > 32) {
                classify_half(copy + 96, set[1], next_clear[1]);
            }
        }
        const std::uint64_t valid = first_bits(count);
        const std::uint64_t set_bits =
            (std::uint64_t{set[0]} | std::uint64_t{set[1]} << 32) & valid;
        if (!has_next) {
            return {set_bits, 0, 0};
        }
        const std::uint64_t next_bits =
            (std::uint64_t{next_clear[0]} | std::uint64_t{next_clear[1]} << 32) & valid;
        return {set_bits, std::popcount(next_bits & ~set_bits),
                std::popcount(next_bits & set_bits)};
    }

    VELTO_AVX2 inline static void swap_pairs(std::uint8_t* left, std::uint64_t& highs,
                                             std::uint8_t* right, std::uint64_t& lows) {
        blocks::swap_pairs_one_by_one(left, highs, right, lows);
    }
};

VELTO_AVX2 NextSplits partition_avx2(std::uint8_t* base, std::int64_t n, int bit,
                                     std::int64_t lows) {
    return blocks::partition(Avx2Steps(bit), base, n, lows);
}

// The elements whose three bytes at 3i, 3i + 1 and 3i + 2 of a 96-bit mask are not all
// clear, counted: the mask is 32 elements' byte differences from the next element.
std::int64_t elements_with_a_byte(std::uint64_t low, std::uint64_t high) {
    constexpr std::uint64_t every_third = 0x9249249249249249ULL; // bits 0, 3, ..., 63
    // Bit 3i of `any` is set when a byte of element i is; elements 0-21 start in `low`.
    const std::uint64_t any_low = low | (low >> 1 | high << 63) | (low >> 2 | high << 62);
    const std::uint64_t any_high = high | high >> 1 | high >> 2;
    // Element 21 starts at bit 63; elements 22-31 at bits 66, 69, ... of the whole.
    return std::popcount(any_low & every_third) +
           std::popcount(any_high & (every_third << 2) & 0xFFFFFFFFULL);
}

// 32 neighbour pairs per step: 96 bytes against the 96 bytes one element on.
VELTO_AVX2 std::int64_t count_changes_avx2(const std::uint8_t* base, std::int64_t n) {
    std::int64_t changes = 0;
    std::int64_t j = 0;
    for (; j + 32 < n; j += 32) { // the bytes one element on end with element j + 32
        const std::uint8_t* const e = base + 3 * j;
        std::uint32_t differ[3];
        for (std::ptrdiff_t r = 0; r < 3; ++r) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 32 * r));
            const __m256i next =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 32 * r + 3));
            differ[r] =
                ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
        }
        changes += elements_with_a_byte(std::uint64_t{differ[0]} | std::uint64_t{differ[1]} << 32,
                                        differ[2]);
    }
    for (; j + 1 < n; ++j) {
        changes += compare_color_keys(base + 3 * j, base + 3 * (j + 1)) != 0 ? 1 : 0;
    }
    return changes;
}

bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

} // namespace

const ColorKernel& avx2_kernel() {
    static constexpr ColorKernel kernel{"avx2", supported, partition_avx2, count_changes_avx2};
    return kernel;
}

} // namespace velto
