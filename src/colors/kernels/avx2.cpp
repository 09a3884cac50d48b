// The AVX2 kernel (Intel since Haswell, every AMD Zen): 32-byte registers of two lanes.
// No pext or pdep: they are slow on many processors that have AVX2.
#include "colors/kernels/instructions.h"

#include <immintrin.h>

VELTO_KERNEL_REGION
#include "colors/kernels/kernel_of.h"

namespace velto::kernels {
namespace {

struct Lanes {
    using Register = __m256i;

    static Register load_lanes(const std::uint8_t* at, std::ptrdiff_t apart) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + apart)), 1);
    }
    static Register shuffle_lanes(Register bytes, Register control) {
        return _mm256_shuffle_epi8(bytes, control);
    }
    static std::uint64_t equal_bytes(Register a, Register b) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    }

    // Eight keys a step from 24 bytes, read as bytes 0-15 and 8-23 so that nothing past
    // them is touched, and packed back into 24 bytes written as 16 and 8.
    static constexpr int keys_per_move = 8;

    static void load_keys(const std::uint8_t* at, std::uint32_t* key) {
        const __m256i spread =
            _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7,
                             8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(key),
                           _mm256_shuffle_epi8(load_lanes(at, 8), spread));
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

using Instructions = LaneInstructions<Lanes>;

} // namespace
} // namespace velto::kernels
VELTO_KERNEL_REGION_END

VELTO_DEFINE_KERNEL(kernels::Instructions)
