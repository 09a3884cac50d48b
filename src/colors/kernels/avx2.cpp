// The AVX2 kernel (AVX2, BMI1 and POPCNT: Intel since Haswell, every AMD Zen): 32 bytes
// a register, byte shuffles to classify. No pext or pdep: they are slow on many
// processors that have AVX2.
#include "colors/kernels/instructions.h"

#include <immintrin.h>

VELTO_TARGET_REGION("avx2,bmi,popcnt")
#include "colors/kernels/kernel_of.h"

namespace velto {
namespace {

// Two 16-byte halves as one register: `low` in the low lane, `high` in the high one.
__m256i load_lanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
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

struct Instructions {
    using Register = __m256i;
    static constexpr int register_bytes = 32;

    static Register load(const std::uint8_t* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    static Register ones() { return _mm256_set1_epi8(-1); }
    static Register zeros() { return _mm256_setzero_si256(); }
    static Register both(Register a, Register b) { return _mm256_and_si256(a, b); }
    static Register either(Register a, Register b) { return _mm256_or_si256(a, b); }
    static void store(Register r, std::uint64_t* words) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), r);
    }

    // The key bit of 32 elements from three shuffles of their 96 bytes: each 128-bit
    // lane holds 16 bytes of a run of 16 elements, the low lane of elements 0 to 15, the
    // high lane of elements 16 to 31.
    struct Classifier {
        __m256i control[3];
        __m128i shift; // brings the key bit to the top of its byte

        explicit Classifier(int bit) {
            for (std::ptrdiff_t part = 0; part < 3; ++part) {
                control[part] = _mm256_load_si256(
                    reinterpret_cast<const __m256i*>(gathers[bit >> 3].from[part]));
            }
            shift = _mm_cvtsi32_si128(7 - (bit & 7));
        }

        [[nodiscard]] std::uint32_t classify_half(const std::uint8_t* at) const {
            const __m256i key_bytes = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(load_lanes(at, at + 48), control[0]),
                                _mm256_shuffle_epi8(load_lanes(at + 16, at + 64), control[1])),
                _mm256_shuffle_epi8(load_lanes(at + 32, at + 80), control[2]));
            // The shift is by 16-bit lanes: a low byte's bits carry into its high byte, but
            // movemask reads only bit 7 of each byte, which holds that byte's own bit.
            return static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_sll_epi16(key_bytes, shift)));
        }

        [[nodiscard]] std::uint64_t classify(const std::uint8_t* block) const {
            return std::uint64_t{classify_half(block)} |
                   std::uint64_t{classify_half(element_at(block, 32))} << 32;
        }
    };

    // 96 bytes against the 96 bytes one element on; an element differs from the next
    // when any of its three bytes does.
    static int changes_in_group(const std::uint8_t* at) {
        std::uint32_t differ[3];
        for (std::ptrdiff_t r = 0; r < 3; ++r) {
            differ[r] = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                load(at + register_bytes * r), load(at + register_bytes * r + element_bytes))));
        }
        // Bit b of the 96 bits `low` and `high` is set when byte b differs; element i's
        // bytes are bits 3i to 3i + 2. Elements 0 to 21 start in `low` (element 21 at its
        // bit 63, its other two bytes in `high`), elements 22 to 31 at bits 2, 5, ..., 29
        // of `high`: ORing each bit with the two above it leaves bit 3i (3i - 64) set
        // when any byte of element i differs.
        const std::uint64_t low = std::uint64_t{differ[0]} | std::uint64_t{differ[1]} << 32;
        const std::uint64_t high = differ[2];
        constexpr std::uint64_t every_third = 0x9249249249249249ULL; // bits 0, 3, ..., 63
        const std::uint64_t any_low = low | (low >> 1 | high << 63) | (low >> 2 | high << 62);
        const std::uint64_t any_high = high | high >> 1 | high >> 2;
        return std::popcount(any_low & every_third) +
               std::popcount(any_high & (every_third << 2) & 0xFFFFFFFFULL);
    }

    // Eight keys a step from 24 bytes, read as bytes 0-15 and 8-23 so that nothing past
    // them is touched, and packed back into 24 bytes written as 16 and 8.
    static constexpr int keys_per_move = 8;

    static void load_keys(const std::uint8_t* at, std::uint32_t* key) {
        const __m256i spread =
            _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7,
                             8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(key),
                           _mm256_shuffle_epi8(load_lanes(at, at + 8), spread));
    }

    static void store_keys(const std::uint32_t* key, std::uint8_t* at) {
        const __m256i pack =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
        const __m256i packed = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(key)), pack),
            join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(packed, 1));
    }
};

} // namespace
} // namespace velto
VELTO_TARGET_REGION_END

namespace velto {
namespace {

bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

} // namespace

const ColorKernel& avx2_kernel() {
    static constexpr ColorKernel kernel = kernels::kernel_of<Instructions>("avx2", supported, true);
    return kernel;
}

} // namespace velto
