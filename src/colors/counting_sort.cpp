// An element is its key, so counting the keys' values is enough to write the sorted
// part: one reading and one writing of each element, in place.
#include "colors/counting_sort.h"

#include "colors/pixels.h"
#include "colors/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velto {
namespace {

// Writes `copies` elements of key `key` from `at`: a few one by one, a long run by
// copying what is written, doubling it each time.
void write_run(std::uint8_t* at, std::uint32_t key, std::int64_t copies) {
    const std::int64_t first = std::min<std::int64_t>(copies, 16);
    for (std::int64_t i = 0; i < first; ++i) {
        set_color_key(element_at(at, i), key);
    }
    for (std::int64_t done = first; done < copies;) {
        const std::int64_t more = std::min(done, copies - done);
        std::memcpy(element_at(at, done), at, static_cast<std::size_t>(more * element_bytes));
        done += more;
    }
}

} // namespace

void sort_by_counting(std::uint8_t* base, std::int64_t n, std::int32_t differing) {
    if (differing == 0) {
        return; // equal keys are sorted
    }
    const auto bits = static_cast<std::uint32_t>(differing);
    const int low = std::countr_zero(bits);
    const std::uint32_t values = std::uint32_t{1} << (static_cast<int>(std::bit_width(bits)) - low);
    // On the stack: the sort's memory stays bounded, with no allocation to fail.
    std::uint32_t count[std::size_t{1} << counted_bits_limit];
    std::fill_n(count, values, 0U);
    for (std::int64_t i = 0; i < n; ++i) {
        ++count[(static_cast<std::uint32_t>(color_key(element_at(base, i))) >> low) & (values - 1)];
    }
    const auto shared = static_cast<std::uint32_t>(color_key(base)) & ~((values - 1) << low);
    std::uint8_t* at = base;
    for (std::uint32_t value = 0; value < values; ++value) {
        if (count[value] != 0) {
            write_run(at, shared | value << low, count[value]);
            at = element_at(at, count[value]);
        }
    }
}

} // namespace velto
