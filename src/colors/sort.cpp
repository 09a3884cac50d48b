#include "colors/sort.h"

#include "colors/kernels/block_loop.h"
#include "colors/kernels/words.h"
#include "colors/pixels.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>

namespace velto {
namespace {

using words::group_elements;
using words::load_word;

template <typename Byte>
Byte* element(Byte* base, std::int64_t index) {
    return base + index * element_bytes;
}

// Exchange sort for slices of 2 to 4 elements: a few direct comparisons beat a split.
void sort_small(std::uint8_t* base, std::int64_t n) {
    for (std::int64_t j = 0; j + 1 < n; ++j) {
        for (std::int64_t k = j + 1; k < n; ++k) {
            if (compare_color_keys(element(base, j), element(base, k)) > 0) {
                blocks::swap_elements(element(base, j), element(base, k));
            }
        }
    }
}

// Bits that differ between the keys of a slice.
std::int32_t differing_bits(const std::uint8_t* base, std::int64_t n) {
    std::uint64_t all[3] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
    std::uint64_t any[3] = {0, 0, 0};
    std::int64_t i = 0;
    for (; i + group_elements <= n; i += group_elements) {
        const std::uint8_t* group = element(base, i);
        for (std::ptrdiff_t w = 0; w < 3; ++w) {
            const std::uint64_t word = load_word(group + 8 * w);
            all[w] &= word;
            any[w] |= word;
        }
    }
    std::int32_t key_all = 0xFFFFFF;
    std::int32_t key_any = 0;
    if (i > 0) {
        for (int p = 0; p < 24; ++p) {
            const int shift = 8 * (p % 3);
            key_all &= static_cast<std::int32_t>(((all[p / 8] >> (8 * (p % 8))) & 0xFF) << shift) |
                       (0xFFFFFF ^ (0xFF << shift));
            key_any |= static_cast<std::int32_t>(((any[p / 8] >> (8 * (p % 8))) & 0xFF) << shift);
        }
    }
    for (; i < n; ++i) {
        const std::int32_t key = color_key(element(base, i));
        key_all &= key;
        key_any |= key;
    }
    return key_all ^ key_any;
}

// How many keys of a slice have key bit `bit` clear. The bit is summed in the byte
// lanes of a word, so no popcount instruction is needed.
std::int64_t count_clear(const std::uint8_t* base, std::int64_t n, int bit) {
    const int key_byte = bit >> 3;
    const int shift = bit & 7;
    std::uint64_t lanes[3] = {0, 0, 0}; // the byte lanes that hold the bit, in each word
    for (int p = 0; p < 24; ++p) {
        if (p % 3 == key_byte) {
            lanes[p / 8] |= std::uint64_t{1} << (8 * (p % 8));
        }
    }
    const auto lane_total = [](std::uint64_t sums) {
        sums = (sums & 0x00FF00FF00FF00FFULL) + ((sums >> 8) & 0x00FF00FF00FF00FFULL);
        return static_cast<std::int64_t>((sums * 0x0001000100010001ULL) >> 48);
    };
    std::int64_t set = 0;
    std::int64_t i = 0;
    while (i + group_elements <= n) {
        // Each group adds at most 3 to a lane: fold before a lane can pass 255.
        std::uint64_t sums = 0;
        for (int g = 0; g < 85 && i + group_elements <= n; ++g, i += group_elements) {
            const std::uint8_t* group = element(base, i);
            for (std::ptrdiff_t w = 0; w < 3; ++w) {
                sums += (load_word(group + 8 * w) >> shift) & lanes[w];
            }
        }
        set += lane_total(sums);
    }
    for (; i < n; ++i) {
        set += (color_key(element(base, i)) >> bit) & 1;
    }
    return n - set;
}

// A slice in the pixel buffer, sorted with a kernel's partition.
struct Elements {
    const ColorKernel* kernel;
    std::uint8_t* base;
    std::int64_t n;

    void sort_small() const { velto::sort_small(base, n); }
    std::int32_t differing_bits() const { return velto::differing_bits(base, n); }
    std::int64_t count_clear(int bit) const { return velto::count_clear(base, n, bit); }
    NextSplits partition(int bit, std::int64_t lows) const {
        return kernel->partition(base, n, bit, lows);
    }
    Elements lower(std::int64_t lows) const { return {kernel, base, lows}; }
    Elements upper(std::int64_t lows) const { return {kernel, element(base, lows), n - lows}; }
};

// A slice of at most 64 elements as the keys of its elements, in a local array: each
// key is its element's bytes, so partitioning the keys exactly as the elements would be
// and storing them back once leaves the same bytes, for a fraction of the work.
constexpr std::int64_t key_slice_limit = 64;

std::uint64_t first_bits(std::int64_t count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

struct Keys {
    std::uint32_t* key;
    std::int64_t n;

    void sort_small() const {
        for (std::int64_t j = 0; j + 1 < n; ++j) {
            for (std::int64_t k = j + 1; k < n; ++k) {
                if (key[j] > key[k]) {
                    std::swap(key[j], key[k]);
                }
            }
        }
    }

    std::int32_t differing_bits() const {
        std::uint32_t all = 0xFFFFFF;
        std::uint32_t any = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            all &= key[i];
            any |= key[i];
        }
        return static_cast<std::int32_t>(all ^ any);
    }

    // Bit i of the result is key bit `bit` of key i.
    std::uint64_t bits(int bit) const {
        std::uint64_t set = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            set |= std::uint64_t{(key[i] >> bit) & 1U} << i;
        }
        return set;
    }

    std::int64_t count_clear(int bit) const { return n - std::popcount(bits(bit)); }

    // The two cursors swap the k-th key with the bit set from the left with the k-th one
    // with it clear from the right.
    NextSplits partition(int bit, std::int64_t lows) const {
        const std::uint64_t set = bits(bit);
        const std::uint64_t valid = first_bits(n);
        const std::uint64_t lower = first_bits(lows);
        NextSplits next{0, 0};
        if (bit > 0) {
            const std::uint64_t next_clear = ~bits(bit - 1) & valid;
            next = {std::popcount(next_clear & ~set), std::popcount(next_clear & set)};
        }
        std::uint64_t highs = set & lower;
        std::uint64_t low_ones = ~set & valid & ~lower;
        while (highs != 0) {
            const int i = std::countr_zero(highs);
            const int j = 63 - std::countl_zero(low_ones);
            std::swap(key[i], key[j]);
            highs &= highs - 1;
            low_ones ^= std::uint64_t{1} << j;
        }
        return next;
    }

    Keys lower(std::int64_t lows) const { return {key, lows}; }
    Keys upper(std::int64_t lows) const { return {key + lows, n - lows}; }
};

template <typename Slice>
int sort_known(const Slice& slice, int bit, std::int64_t lows, int depth);

template <typename Slice, typename Sort>
int sort_as_keys(const Slice& slice, const Sort& sort) {
    std::uint32_t key[key_slice_limit];
    for (std::int64_t i = 0; i < slice.n; ++i) {
        key[i] = static_cast<std::uint32_t>(color_key(element(slice.base, i)));
    }
    const int depth = sort(Keys{key, slice.n});
    for (std::int64_t i = 0; i < slice.n; ++i) {
        std::uint8_t* const at = element(slice.base, i);
        at[0] = static_cast<std::uint8_t>(key[i]);
        at[1] = static_cast<std::uint8_t>(key[i] >> 8);
        at[2] = static_cast<std::uint8_t>(key[i] >> 16);
    }
    return depth;
}

// A slice whose keys share every bit above `bit`, at recursion level `depth`, with its
// split point not yet known.
template <typename Slice>
int sort_unknown(const Slice& slice, int bit, int depth) {
    // A range of one value means every key in the slice is already the same.
    if (bit < 0 || slice.n <= 1) {
        return depth;
    }
    if (slice.n <= 4) {
        slice.sort_small();
        return depth;
    }
    if constexpr (std::is_same_v<Slice, Elements>) {
        if (slice.n <= key_slice_limit) {
            return sort_as_keys(slice,
                                [&](const Keys& keys) { return sort_unknown(keys, bit, depth); });
        }
    }
    // Levels whose bit is the same in every key put all elements on one side and move
    // nothing: go straight to the first level that splits. With no such level the keys
    // are all equal, and the levels down to a single value move nothing either.
    const std::int32_t differ = slice.differing_bits() & ((std::int32_t{2} << bit) - 1);
    if (differ == 0) {
        return depth + bit + 1;
    }
    const int split_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(differ))) - 1;
    return sort_known(slice, split_bit, slice.count_clear(split_bit), depth + (bit - split_bit));
}

template <typename Slice>
int sort_known(const Slice& slice, int bit, std::int64_t lows, int depth) {
    if (slice.n <= 1) {
        return depth;
    }
    if (slice.n <= 4) {
        slice.sort_small();
        return depth;
    }
    if constexpr (std::is_same_v<Slice, Elements>) {
        if (slice.n <= key_slice_limit) {
            return sort_as_keys(
                slice, [&](const Keys& keys) { return sort_known(keys, bit, lows, depth); });
        }
    }
    if (lows == 0 || lows == slice.n) {
        return sort_unknown(slice, bit - 1, depth + 1);
    }
    const NextSplits next = slice.partition(bit, lows);
    if (bit == 0) {
        return depth + 1;
    }
    return std::max(sort_known(slice.lower(lows), bit - 1, next.lower, depth + 1),
                    sort_known(slice.upper(lows), bit - 1, next.upper, depth + 1));
}

} // namespace

int sort_color_keys_with(const ColorKernel& kernel, std::uint8_t* base, std::int64_t n,
                         std::int32_t lo, std::int32_t hi) {
    if (hi - lo <= 1) {
        return 0;
    }
    const int top_bit = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(hi - lo))) - 2;
    // Most images split at the first level: counting its split point is one pass, where
    // looking for the first level that splits would be two.
    const Elements slice{&kernel, base, n};
    return sort_known(slice, top_bit, slice.count_clear(top_bit), 0);
}

void sort_color_keys(std::uint8_t* base, std::int64_t n, std::int32_t lo, std::int32_t hi) {
    sort_color_keys_with(fastest_kernel(), base, n, lo, hi);
}

} // namespace velto
