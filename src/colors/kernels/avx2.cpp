// The AVX2 kernel: the partition's block steps and the neighbour count with byte
// shuffles and byte masks (AVX2, BMI1 and POPCNT: every x86-64 processor since about
// 2013). Its functions are compiled for those instructions alone, and run only where
// the processor has them. No pext or pdep: they are slow on many processors that
// have AVX2.
#define VELTO_KERNEL_TARGET __attribute__((target("avx2,bmi,popcnt")))
#include "colors/kernels/block_loop.h"
#include "colors/kernels/slice_loop.h"
#include "colors/kernels/words.h"

#include <immintrin.h>

#include <cstring>

#define VELTO_AVX2 VELTO_KERNEL_TARGET
#define VELTO_AVX2_INLINE VELTO_ALWAYS_INLINE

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

VELTO_AVX2_INLINE __m256i load_lanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

VELTO_AVX2_INLINE HalfBlock load_half(const std::uint8_t* at) {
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

std::uint64_t first_bits(int count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Blocks classified with AVX2: the key bit of 32 elements from three shuffles. Pairs
// are swapped one at a time.
struct Avx2Classifier {
    __m256i bit_control[3];
    __m128i bit_shift; // brings the key bit to the top of its byte

    VELTO_AVX2 explicit Avx2Classifier(int bit) {
        const GatherControls& bit_bytes = gathers[bit >> 3];
        for (std::ptrdiff_t part = 0; part < 3; ++part) {
            bit_control[part] =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(bit_bytes.from[part]));
        }
        bit_shift = _mm_cvtsi32_si128(7 - (bit & 7));
    }

    VELTO_AVX2_INLINE static int count(std::uint64_t bits) { return std::popcount(bits); }

    // The key bit of 32 elements, in element order.
    VELTO_AVX2_INLINE std::uint32_t classify_half(const std::uint8_t* at) const {
        const HalfBlock h = load_half(at);
        const __m256i bytes =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(h.first, bit_control[0]),
                                            _mm256_shuffle_epi8(h.second, bit_control[1])),
                            _mm256_shuffle_epi8(h.third, bit_control[2]));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(bytes, bit_shift)));
    }

    template <blocks::Order order>
    [[nodiscard]] VELTO_AVX2_INLINE std::uint64_t classify(const std::uint8_t* elements,
                                                           int count) const {
        std::uint32_t set[2] = {0, 0};
        if (count == blocks::block_elements) {
            set[0] = classify_half(elements);
            set[1] = classify_half(elements + 96);
        } else {
            // A short block is read from a copy, so nothing past it is touched.
            alignas(32) std::uint8_t copy[3 * blocks::block_elements] = {};
            std::memcpy(copy, elements, 3 * static_cast<std::size_t>(count));
            set[0] = classify_half(copy);
            set[1] = classify_half(copy + 96);
        }
        const std::uint64_t set_bits =
            (std::uint64_t{set[0]} | std::uint64_t{set[1]} << 32) & first_bits(count);
        return order == blocks::Order::forward ? set_bits
                                               : blocks::reverse_elements(set_bits, count);
    }
};

VELTO_AVX2_INLINE const __m256i* at_bytes(const std::uint8_t* at) {
    return reinterpret_cast<const __m256i*>(at);
}

// Key bits ANDed and ORed 32 elements (three registers) at a time, the rest one by one.
struct Avx2KeyBits {
    __m256i all[3];
    __m256i any[3];
    words::KeyBits rest;

    VELTO_AVX2 Avx2KeyBits()
        : all{_mm256_set1_epi8(-1), _mm256_set1_epi8(-1), _mm256_set1_epi8(-1)},
          any{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()} {}

    VELTO_AVX2_INLINE void add_registers(const std::uint8_t* at) {
        for (std::ptrdiff_t r = 0; r < 3; ++r) {
            const __m256i bytes = _mm256_loadu_si256(at_bytes(at + 32 * r));
            all[r] = _mm256_and_si256(all[r], bytes);
            any[r] = _mm256_or_si256(any[r], bytes);
        }
    }

    VELTO_AVX2_INLINE void add_one_by_one(const std::uint8_t* at, std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            rest.add(static_cast<std::uint32_t>(color_key(at + 3 * i)));
        }
    }

    // A run of 32 or more ends with 32 elements that overlap the ones before: elements
    // seen twice change neither the AND nor the OR.
    VELTO_AVX2_INLINE void add(const std::uint8_t* at, std::int64_t count) {
        if (count < 32) {
            add_one_by_one(at, count);
            return;
        }
        for (std::int64_t i = 0;; i += 32) {
            add_registers(at + 3 * (i + 32 <= count ? i : count - 32));
            if (i + 32 >= count) {
                break;
            }
        }
    }

    [[nodiscard]] VELTO_AVX2_INLINE words::KeyBits key_bits() const {
        alignas(32) std::uint64_t all_words[12];
        alignas(32) std::uint64_t any_words[12];
        for (std::ptrdiff_t r = 0; r < 3; ++r) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(all_words + 4 * r), all[r]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(any_words + 4 * r), any[r]);
        }
        words::WordKeyBits word_bits;
        word_bits.add_words(all_words, any_words, 12);
        words::KeyBits bits = word_bits.key_bits();
        bits.add(rest);
        return bits;
    }

    [[nodiscard]] VELTO_AVX2_INLINE std::int32_t differing() const {
        return key_bits().differing();
    }
};

using Avx2Steps = blocks::SwapInMemory<Avx2Classifier, Avx2KeyBits>;

VELTO_AVX2 Parts partition_avx2(std::uint8_t* base, std::int64_t n, int bit) {
    Avx2Steps steps(bit);
    return blocks::partition(steps, base, n);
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

struct Avx2KeySteps {
    // Eight keys a step from 24 bytes, read as bytes 0-15 and 8-23 so that nothing past
    // them is touched; the last few one by one.
    VELTO_AVX2_INLINE static void load_keys(const std::uint8_t* base, int n, std::uint32_t* key) {
        const __m256i spread =
            _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7,
                             8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i bytes =
                load_lanes(base + element_bytes * i, base + element_bytes * i + 8);
            _mm256_store_si256(reinterpret_cast<__m256i*>(key + i),
                               _mm256_shuffle_epi8(bytes, spread));
        }
        slices::load_keys(base + element_bytes * i, n - i, key + i);
    }

    // Eight keys a step, packed into 24 bytes written as 16 and 8.
    VELTO_AVX2_INLINE static void store_keys(const std::uint32_t* key, int n, std::uint8_t* base) {
        const __m256i pack =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i words = _mm256_load_si256(reinterpret_cast<const __m256i*>(key + i));
            const __m256i packed =
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), join);
            std::uint8_t* at = base + element_bytes * i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16),
                             _mm256_extracti128_si256(packed, 1));
        }
        slices::store_keys(key + i, n - i, base + element_bytes * i);
    }
};

VELTO_AVX2 int sort_slice_avx2(std::uint8_t* base, int n, int bit, int depth) {
    return slices::sort_slice(Avx2KeySteps{}, base, n, bit, depth);
}

bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

} // namespace

const ColorKernel& avx2_kernel() {
    static constexpr ColorKernel kernel{
        "avx2", supported, partition_avx2, count_changes_avx2, sort_slice_avx2, sort_by_counting};
    return kernel;
}

} // namespace velto
