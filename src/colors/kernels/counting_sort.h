#pragma once

// The two counting sorts, written once for every kernel and compiled in each kernel's
// file with its way of filling runs (see instructions.h). An element is its key, so
// counting the keys' values is enough to write the sorted part: one reading and one
// writing of each element, in place. The count by span reads the byte after the part
// (the whole sort's contract makes it readable); neither writes it.

#include "colors/kernels/instructions.h"

namespace velto::kernels {
namespace {

// A run's first elements written at once, whatever its length: three words, eight
// elements, where the host is little-endian (the words as the bytes of eight keys).
struct WordFill {
    static constexpr std::ptrdiff_t fill_bytes = 24;
    static constexpr std::int64_t fill_elements = 8;

    // Each word stored on its own: gathered in an array first, they were copied through
    // memory as a larger load, which waits for the stores before it.
    static void fill_run(std::uint8_t* at, std::uint32_t key) {
        const std::uint64_t k = key;
        const std::uint64_t first = k * 0x0001000001000001ULL;              // bytes 0 1 2 0 1 2 0 1
        const std::uint64_t second = (k >> 16) + k * 0x0100000100000100ULL; // 2 0 1 2 0 1 2 0
        const std::uint64_t third = (k >> 8) + k * 0x0000010000010000ULL;   // 1 2 0 1 2 0 1 2
        std::memcpy(at, &first, sizeof first);
        std::memcpy(at + 8, &second, sizeof second);
        std::memcpy(at + 16, &third, sizeof third);
    }
};

// A kernel's own fill where it has one (FillsRuns), else the words.
template <typename I>
struct FillOf {
    using type = WordFill;
};

template <typename I>
requires FillsRuns<I>
struct FillOf<I> {
    using type = I;
};

// Writes runs of equal keys one after another over a part, up to its end and never past
// it. A run starts with one fill (Fill::fill_elements elements, at most Fill::fill_bytes
// bytes), so a short run costs one store whatever its length; a fill may write past its
// run into the next one's elements, which that run writes again. A longer run is its
// first fill copied, doubling what is written each time. Elsewhere, and within a fill
// of the part's end, the keys are written one by one.
template <typename Fill>
struct RunWriter {
    std::uint8_t* at;
    std::uint8_t* end;

    void write(std::uint32_t key, std::int64_t copies) {
        if (std::endian::native == std::endian::little && end - at >= Fill::fill_bytes) {
            Fill::fill_run(at, key);
            if (copies > Fill::fill_elements) {
                copy_on(copies);
            }
        } else {
            for (std::int64_t i = 0; i < copies; ++i) {
                set_color_key(element_at(at, i), key);
            }
        }
        at = element_at(at, copies);
    }

private:
    // The run's first fill_elements elements are written: each copy doubles them.
    [[gnu::noinline]] void copy_on(std::int64_t copies) const {
        for (std::int64_t done = Fill::fill_elements; done < copies;) {
            const std::int64_t more = std::min(done, copies - done);
            std::memcpy(element_at(at, done), at, static_cast<std::size_t>(more * element_bytes));
            done += more;
        }
    }
};

// A counter of 8 bits for every value of a span, which its neighbours share the nearest
// cache with, and 16 bits more for a value once it has wrapped, set to zero when the
// first one does: a count below 2^24. On the stack: the sort's memory stays bounded,
// with no allocation to fail.
// Its 192 KiB are most of the sort's stack bound (sort.h).
struct Counters {
    std::uint8_t low[std::size_t{1} << counted_bits_limit];
    std::uint16_t high[std::size_t{1} << counted_bits_limit];
    std::uint32_t values;
    bool wrapped = false;

    explicit Counters(std::uint32_t span_values) : values(span_values) {
        std::fill_n(low, values, std::uint8_t{0});
    }

    void add(std::uint32_t value, unsigned elements = 1) {
        const unsigned sum = low[value] + elements;
        low[value] = static_cast<std::uint8_t>(sum);
        if (sum > 0xFF) [[unlikely]] {
            carry(value, sum >> 8);
        }
    }

    [[nodiscard]] std::int64_t count(std::uint32_t value) const {
        return low[value] + (wrapped ? std::int64_t{high[value]} << 8 : 0);
    }

    // Whether the eight values from `value` on have no element.
    [[nodiscard]] bool none_of_eight(std::uint32_t value) const {
        std::uint64_t lows = 0;
        std::uint64_t highs[2] = {0, 0};
        std::memcpy(&lows, low + value, sizeof lows);
        if (wrapped) {
            std::memcpy(highs, high + value, sizeof highs);
        }
        return (lows | highs[0] | highs[1]) == 0;
    }

private:
    // Out of the loop's way: at most one element in 256 gets here.
    [[gnu::noinline]] void carry(std::uint32_t value, unsigned wraps) {
        if (!wrapped) {
            std::fill_n(high, values, std::uint16_t{0});
            wrapped = true;
        }
        high[value] = static_cast<std::uint16_t>(high[value] + wraps);
    }
};

// Whether the eight elements at `at` and the one after them have one key: their 24
// bytes equal the 24 one element on exactly when each equals the element after it.
inline bool same_keys(const std::uint8_t* at) {
    return std::memcmp(at, at + element_bytes, 8 * element_bytes) == 0;
}

// Sorts the `n` elements at `base` (at least 1, fewer than counted_elements_limit; the
// sort gives it more than counted_elements_floor), whose keys may differ only within the
// span of the bits of `may_differ` (at most counted_bits_limit from its lowest bit to its
// highest), in place: the keys' values in that span are counted, then the elements
// written back in order as runs of equal keys.
template <typename I>
void sort_by_counting(std::uint8_t* base, std::int64_t n, std::int32_t may_differ) {
    const auto bits = static_cast<std::uint32_t>(may_differ);
    const int lowest = std::countr_zero(bits);
    const int span = static_cast<int>(std::bit_width(bits)) - lowest;
    assert(n >= 1 && n < counted_elements_limit && bits != 0 && span <= counted_bits_limit);
    const std::uint32_t values = std::uint32_t{1} << span;
    const std::uint32_t mask = values - 1;
    Counters counters(values);
    const auto value_of = [base, lowest, mask](std::int64_t i) {
        return (key_and_next_byte(element_at(base, i)) >> lowest) & mask;
    };
    // Eight elements a step: where they are one run of a key (screen captures, flat
    // areas) their counter takes all eight at once, not eight increments that each wait
    // for the one before; else each is counted.
    constexpr std::int64_t step = 8;
    std::int64_t i = 0;
    for (; i + step < n; i += step) {
        if (same_keys(element_at(base, i))) {
            counters.add(value_of(i), step);
            continue;
        }
        for (std::int64_t j = i; j < i + step; ++j) {
            counters.add(value_of(j));
        }
    }
    for (; i < n; ++i) {
        counters.add(value_of(i));
    }
    const auto shared = static_cast<std::uint32_t>(color_key(base)) & ~(mask << lowest);
    RunWriter<typename FillOf<I>::type> runs{base, element_at(base, n)};
    constexpr std::uint32_t skipped = 8; // values without elements, crossed at once
    for (std::uint32_t value = 0; value < values;) {
        if (value + skipped <= values && counters.none_of_eight(value)) {
            value += skipped;
            continue;
        }
        for (const std::uint32_t stop = std::min(value + skipped, values); value < stop; ++value) {
            runs.write(shared | value << lowest, counters.count(value));
        }
    }
}

// Sorts the `n` (at least 1) elements at `base` in place if their keys take at most
// few_colors_limit values: one reading counts each value, one writing puts the runs in
// order. Returns false, having written nothing, if the reading meets a further value.
template <typename I>
bool sort_few_colors(std::uint8_t* base, std::int64_t n) {
    assert(n >= 1);
    // An open-addressed table of the keys seen, at most half full.
    constexpr std::uint32_t slots = 2 * few_colors_limit;
    static_assert(std::has_single_bit(slots), "a slot is the hash's top bits");
    constexpr std::uint32_t empty = ~std::uint32_t{0};
    std::pair<std::uint32_t, std::int64_t> seen[slots]; // key, elements
    std::fill_n(seen, slots, std::pair{empty, std::int64_t{0}});
    int values = 0;
    // Neighbours of one color are counted as a run, and only a run looks the key up.
    const auto add_run = [&](std::uint32_t key, std::int64_t elements) {
        std::uint32_t slot = (key * 0x9E3779B1U) >> (32 - std::countr_zero(slots));
        while (seen[slot].first != key) {
            if (seen[slot].first == empty) {
                if (++values > few_colors_limit) {
                    return false;
                }
                seen[slot].first = key;
                break;
            }
            slot = (slot + 1) & (slots - 1);
        }
        seen[slot].second += elements;
        return true;
    };
    std::int64_t run_start = 0;
    auto run_key = static_cast<std::uint32_t>(color_key(base));
    for (std::int64_t i = 1; i < n;) {
        // Within a run, eight elements a step, where they are the run's key.
        constexpr std::int64_t step = 8;
        if (i + step <= n && same_keys(element_at(base, i - 1))) {
            i += step;
            continue;
        }
        const auto key = static_cast<std::uint32_t>(color_key(element_at(base, i)));
        if (key != run_key) {
            if (!add_run(run_key, i - run_start)) {
                return false;
            }
            run_key = key;
            run_start = i;
        }
        ++i;
    }
    if (!add_run(run_key, n - run_start)) {
        return false;
    }
    // The values in ascending order, by insertion: there are few.
    std::pair<std::uint32_t, std::int64_t> runs_in_order[few_colors_limit];
    int found = 0;
    for (const auto& slot : seen) {
        if (slot.first != empty) {
            int at = found++;
            for (; at > 0 && runs_in_order[at - 1].first > slot.first; --at) {
                runs_in_order[at] = runs_in_order[at - 1];
            }
            runs_in_order[at] = slot;
        }
    }
    RunWriter<typename FillOf<I>::type> runs{base, element_at(base, n)};
    for (int v = 0; v < found; ++v) {
        runs.write(runs_in_order[v].first, runs_in_order[v].second);
    }
    return true;
}

} // namespace
} // namespace velto::kernels
