// Differential fuzz target: every kernel this processor runs against the literal
// two-cursor partition (the split point, the same elements with the keys without the bit
// first, the bits in which each part's keys differ, nothing moved when every key is on
// one side) and the literal sort, byte for byte, the whole sort and each counting sort;
// and the distribution by the byte whose top bit is the partition's, against the keys'
// own bytes.
//
// Input: byte 0 picks the key bit of the partition (its level), byte 1 how many low
// bits of each key are kept as they come (the rest are shared, for slices of few
// distinct keys), and the remaining bytes are the elements, three bytes each.
#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"
#include "colors/sort.h"
#include "literal_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The byte after the elements: kernels may read and rewrite it, never change it.
constexpr std::uint8_t spare_byte = 0xA5;

void fail(const char* kernel, const char* what) {
    std::fprintf(stderr, "kernel %s: %s differs from the literal one\n", kernel, what);
    std::abort();
}

// What the literal loops make of one input, worked out once for every kernel.
struct Expected {
    int bit;
    int shift;                      // the distribution's byte: the one that ends at `bit`
    std::vector<std::int32_t> keys; // in order of that byte, then of key
    Bytes partitioned;
    std::int64_t split;
    std::int32_t lower_differing;
    std::int32_t upper_differing;
    Bytes sorted;
    std::int64_t changes;
};

// The keys of the elements, in their order.
std::vector<std::int32_t> keys_of(const Bytes& elements) {
    std::vector<std::int32_t> keys;
    for (std::size_t i = 0; i + 3 <= elements.size(); i += 3) {
        keys.push_back(velto::color_key(&elements[i]));
    }
    return keys;
}

Expected literal(const Bytes& elements, int bit) {
    const auto n = static_cast<std::int64_t>(elements.size() / 3);
    Expected e{bit,
               std::max(bit - (velto::byte_bits - 1), 0),
               keys_of(elements),
               elements,
               0,
               0,
               0,
               elements,
               0};
    std::sort(e.keys.begin(), e.keys.end(), [&](std::int32_t a, std::int32_t b) {
        return std::pair{a >> e.shift & 0xFF, a} < std::pair{b >> e.shift & 0xFF, b};
    });
    if (n >= 2) {
        const std::int32_t mid =
            (velto::color_key(elements.data()) & ~((std::int32_t{2} << bit) - 1)) +
            (std::int32_t{1} << bit);
        e.split = velto_test::literal_partition(e.partitioned.data(), n, mid);
        std::uint32_t all[2] = {0xFFFFFF, 0xFFFFFF};
        std::uint32_t any[2] = {0, 0};
        for (std::int64_t i = 0; i < n; ++i) {
            const auto key =
                static_cast<std::uint32_t>(velto::color_key(e.partitioned.data() + 3 * i));
            all[i < e.split ? 0 : 1] &= key;
            any[i < e.split ? 0 : 1] |= key;
        }
        e.lower_differing = static_cast<std::int32_t>(any[0] & ~all[0]);
        e.upper_differing = static_cast<std::int32_t>(any[1] & ~all[1]);
    }
    velto_test::literal_sort(e.sorted.data(), n, 0, velto::key_limit);
    for (std::int64_t j = 0; j + 1 < n; ++j) {
        e.changes +=
            velto::compare_color_keys(e.sorted.data() + 3 * j, e.sorted.data() + 3 * (j + 1)) != 0
                ? 1
                : 0;
    }
    return e;
}

// The same elements on each side as the literal partition leaves, and the byte after
// them; and, where every key is on one side, the elements as they were.
bool same_partition(const Bytes& actual, const Expected& expected) {
    const auto n = static_cast<std::int64_t>(actual.size() / 3);
    if (expected.split == 0 || expected.split == n) {
        return actual == expected.partitioned;
    }
    const auto sorted_keys = [](const Bytes& bytes, std::int64_t from, std::int64_t to) {
        std::vector<std::int32_t> keys;
        for (std::int64_t i = from; i < to; ++i) {
            keys.push_back(velto::color_key(&bytes[static_cast<std::size_t>(3 * i)]));
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    return actual.back() == expected.partitioned.back() &&
           sorted_keys(actual, 0, expected.split) ==
               sorted_keys(expected.partitioned, 0, expected.split) &&
           sorted_keys(actual, expected.split, n) ==
               sorted_keys(expected.partitioned, expected.split, n);
}

// The two counting sorts on parts of any length (the sort gives them larger ones): by
// the span of the keys' differing bits, where it is narrow enough; and by the keys'
// values, which sorts where they are few and leaves the elements as they were where
// they are not.
void check_counting(const velto::ColorKernel& kernel, const Bytes& elements,
                    const Expected& expected) {
    const auto n = static_cast<std::int64_t>(elements.size() / 3);
    if (n == 0) {
        return;
    }
    std::uint32_t all = 0xFFFFFF;
    std::uint32_t any = 0;
    for (const std::int32_t key : expected.keys) {
        all &= static_cast<std::uint32_t>(key);
        any |= static_cast<std::uint32_t>(key);
    }
    const std::uint32_t differing = any & ~all;
    if (differing != 0 && std::bit_width(differing) - std::countr_zero(differing) <=
                              static_cast<unsigned>(velto::counted_bits_limit)) {
        Bytes counted = elements;
        kernel.sort_by_counting(counted.data(), n, static_cast<std::int32_t>(differing));
        if (counted != expected.sorted) {
            fail(kernel.name, "counting sort");
        }
    }
    Bytes few = elements;
    std::vector<std::int32_t> values = expected.keys;
    std::sort(values.begin(), values.end());
    const bool few_enough =
        std::unique(values.begin(), values.end()) - values.begin() <= velto::few_colors_limit;
    if (kernel.sort_few_colors(few.data(), n) != few_enough ||
        few != (few_enough ? expected.sorted : elements)) {
        fail(kernel.name, "sort of few colors");
    }
}

void check(const velto::ColorKernel& kernel, const Bytes& elements, const Expected& expected) {
    const auto n = static_cast<std::int64_t>(elements.size() / 3);
    if (n >= 2) {
        Bytes actual = elements;
        const velto::Parts parts = kernel.partition(actual.data(), n, expected.bit);
        if (!same_partition(actual, expected)) {
            fail(kernel.name, "partition");
        }
        if (parts.split != expected.split) {
            fail(kernel.name, "split point");
        }
        if (parts.lower_differing != expected.lower_differing ||
            parts.upper_differing != expected.upper_differing) {
            fail(kernel.name, "parts' differing bits");
        }
    }
    Bytes actual = elements;
    velto::sort_color_keys_with(kernel, actual.data(), n, 0, velto::key_limit);
    if (actual != expected.sorted) {
        fail(kernel.name, "sort");
    }
    if (kernel.count_changes(expected.sorted.data(), n) != expected.changes) {
        fail(kernel.name, "neighbour count");
    }
    check_counting(kernel, elements, expected);
}

// Each bucket holds exactly the elements of its byte value, in order of buckets, and the
// byte after them is left alone: with each bucket's keys in order, the keys are those of
// the input ordered by byte value, then key.
void check_distribution(const velto::ColorKernel& kernel, const Bytes& elements,
                        const Expected& expected) {
    const auto n = static_cast<std::int64_t>(elements.size() / 3);
    Bytes actual = elements;
    const velto::Buckets buckets = kernel.distribute(actual.data(), n, expected.shift);
    std::vector<std::int32_t> keys = keys_of(actual);
    if (actual.back() != spare_byte || buckets.start[0] != 0) {
        fail(kernel.name, "distribution");
    }
    for (int b = 0; b < velto::bucket_count; ++b) {
        if (buckets.start[b] > buckets.start[b + 1] || buckets.start[b + 1] > n) {
            fail(kernel.name, "distribution's buckets");
        }
        std::sort(keys.begin() + buckets.start[b], keys.begin() + buckets.start[b + 1]);
    }
    if (keys != expected.keys) {
        fail(kernel.name, "distribution");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int bit = data[0] % 24;
    const int kept_bits = data[1] % 25;
    const std::size_t n = (size - 2) / 3;
    // The keys share every bit above `bit`, as the slices of a partition at that level do;
    // bits below `kept_bits` vary as the input has them.
    const std::int32_t shared =
        n == 0 ? 0 : velto::color_key(data + 2) & ~((std::int32_t{2} << bit) - 1);
    const std::int32_t varying =
        ((std::int32_t{2} << bit) - 1) & ((std::int32_t{1} << kept_bits) - 1);
    Bytes elements(3 * n + 1, spare_byte);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t key = shared | (velto::color_key(data + 2 + 3 * i) & varying);
        elements[3 * i] = static_cast<std::uint8_t>(key);
        elements[3 * i + 1] = static_cast<std::uint8_t>(key >> 8);
        elements[3 * i + 2] = static_cast<std::uint8_t>(key >> 16);
    }
    const Expected expected = literal(elements, bit);
    for (const velto::ColorKernel* kernel : velto::compiled_kernels()) {
        if (kernel->supported()) {
            check(*kernel, elements, expected);
            check_distribution(*kernel, elements, expected);
        }
    }
    return 0;
}
