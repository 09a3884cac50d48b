// The counting sort of parts whose keys differ in a narrow span of bits, shared by every
// kernel.
//
// Each key is its element's three bytes, so counting the keys' values is enough to
// write the sorted part: one reading and one writing of each element, in place. Nothing
// reads a part between its partitions, so only the sorted part, and the deepest level
// the partitions would have reached, must be theirs (deepest_level_of).
#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velto {
namespace {

std::uint8_t* element(std::uint8_t* base, std::int64_t index) {
    return base + index * element_bytes;
}

// Writes `copies` elements of key `key` from `at`: a few byte by byte, a long run by
// copying what is written, doubling it each time.
void write_run(std::uint8_t* at, std::uint32_t key, std::int64_t copies) {
    const auto b0 = static_cast<std::uint8_t>(key);
    const auto b1 = static_cast<std::uint8_t>(key >> 8);
    const auto b2 = static_cast<std::uint8_t>(key >> 16);
    const std::int64_t first = std::min<std::int64_t>(copies, 16);
    for (std::int64_t i = 0; i < first; ++i) {
        std::uint8_t* const e = element(at, i);
        e[0] = b0;
        e[1] = b1;
        e[2] = b2;
    }
    for (std::int64_t done = first; done < copies;) {
        const std::int64_t more = std::min(done, copies - done);
        std::memcpy(element(at, done), at, static_cast<std::size_t>(more * element_bytes));
        done += more;
    }
}

} // namespace

int sort_by_counting(std::uint8_t* base, std::int64_t n, int bit, std::int32_t differing, int depth,
                     Counters& count) {
    const auto bits = static_cast<std::uint32_t>(differing);
    const int low = std::countr_zero(bits);
    const int width = static_cast<int>(std::bit_width(bits)) - low;
    // A part sorted by counting has keys that differ: 1 <= width <= counted_bits_limit.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    const std::uint32_t values = std::uint32_t{1} << width;
    const auto shared = static_cast<std::uint32_t>(color_key(base)) & ~((values - 1) << low);
    count.assign(values, 0);
    for (std::int64_t i = 0; i < n; ++i) {
        ++count[(static_cast<std::uint32_t>(color_key(element(base, i))) >> low) & (values - 1)];
    }
    std::int64_t at = 0;
    std::uint32_t closest = ~std::uint32_t{0};
    std::uint32_t last[4] = {}; // the last four values looked at, in turn
    std::uint32_t seen = 0;     // values looked at, until five equal ones end the search
    for (std::uint32_t value = 0; value < values; ++value) {
        const std::uint32_t copies = count[value];
        if (copies == 0) {
            continue;
        }
        write_run(element(base, at), shared | value << low, copies);
        at += copies;
        // Once five equal keys are seen, no window can be closer.
        for (std::uint32_t c = 0; c < copies && closest != 0; ++c, ++seen) {
            if (seen >= 4) {
                closest = std::min(closest, value ^ last[seen % 4]);
            }
            last[seen % 4] = value;
        }
    }
    return deepest_level_of(closest << low, bit, depth);
}

} // namespace velto
