// An element is its key, so counting the keys' values is enough to write the sorted
// part: one reading and one writing of each element, in place.
#include "colors/counting_sort.h"

#include "colors/pixels.h"
#include "colors/sort.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace velto {
namespace {

// Writes runs of equal keys one after another over a part, up to its end and never past
// it. Where the host is little-endian, eight elements (24 bytes, three words) are written
// a step, so a short run is a few stores whatever its length; a step may write past its
// run into the next one's elements, which that run writes again.
struct RunWriter {
    std::uint8_t* at;
    std::uint8_t* end;

    void write(std::uint32_t key, std::int64_t copies) {
        constexpr std::int64_t step = 8; // elements, in three words
        std::uint8_t* const run_end = element_at(at, copies);
        if constexpr (std::endian::native == std::endian::little) {
            // The last step writes at most step - 1 elements past the run's end.
            if (end - run_end >= (step - 1) * element_bytes) {
                const std::uint64_t k = key;
                const std::uint64_t word0 = k | k << 24 | k << 48;
                const std::uint64_t word1 = k >> 16 | k << 8 | k << 32 | k << 56;
                const std::uint64_t word2 = k >> 8 | k << 16 | k << 40;
                // A long run is its first step copied, doubling what is written each time.
                const std::int64_t stepped = copies < long_run ? copies : step;
                for (std::uint8_t* p = at; p < element_at(at, stepped); p = element_at(p, step)) {
                    std::memcpy(p, &word0, sizeof word0);
                    std::memcpy(p + 8, &word1, sizeof word1);
                    std::memcpy(p + 16, &word2, sizeof word2);
                }
                for (std::int64_t done = stepped; done < copies;) {
                    const std::int64_t more = std::min(done, copies - done);
                    std::memcpy(element_at(at, done), at,
                                static_cast<std::size_t>(more * element_bytes));
                    done += more;
                }
                at = run_end;
                return;
            }
        }
        for (; at < run_end; at += element_bytes) {
            set_color_key(at, key);
        }
    }

    // From this many elements on, copying what is written beats writing words.
    static constexpr std::int64_t long_run = 64;
};

} // namespace

void sort_by_counting(std::uint8_t* base, std::int64_t n, std::int32_t may_differ) {
    const auto bits = static_cast<std::uint32_t>(may_differ);
    const int lowest = std::countr_zero(bits);
    const int span = static_cast<int>(std::bit_width(bits)) - lowest;
    assert(n >= 1 && bits != 0 && span <= counted_bits_limit);
    const std::uint32_t values = std::uint32_t{1} << span;
    // On the stack: the sort's memory stays bounded, with no allocation to fail.
    std::uint32_t count[std::size_t{1} << counted_bits_limit];
    std::fill_n(count, values, 0U);
    for (std::int64_t i = 0; i < n; ++i) {
        ++count[(key_and_next_byte(element_at(base, i)) >> lowest) & (values - 1)];
    }
    const auto shared = static_cast<std::uint32_t>(color_key(base)) & ~((values - 1) << lowest);
    RunWriter runs{base, element_at(base, n)};
    for (std::uint32_t value = 0; value < values; ++value) {
        if (count[value] != 0) {
            runs.write(shared | value << lowest, count[value]);
        }
    }
}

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
        // Within a run, eight elements a step: their 24 bytes equal the 24 one element
        // before exactly when each equals the element before it.
        constexpr std::int64_t step = 8;
        if (i + step <= n &&
            std::memcmp(element_at(base, i - 1), element_at(base, i), step * element_bytes) == 0) {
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
    std::sort(seen, seen + slots); // the empty slots sort last
    RunWriter runs{base, element_at(base, n)};
    for (int v = 0; v < values; ++v) {
        runs.write(seen[v].first, seen[v].second);
    }
    return true;
}

} // namespace velto
