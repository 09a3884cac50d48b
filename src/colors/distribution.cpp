// About two passes over a large part (one reading each element into chunk buffers, one
// moving the chunks) group it by a whole byte of its keys, where partitions would take
// eight. In place: beside the elements there are only buffers on the stack.
#include "colors/distribution.h"

#include "colors/pixels.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace velto {
namespace {

// Elements of a chunk, what a bucket's buffer holds and what moves at a time: 256
// buffers of them, 98 KB, stay in the nearer caches; 64 and 32 measured no faster.
constexpr std::int64_t chunk = 128;
constexpr auto chunk_bytes = static_cast<std::size_t>(chunk * element_bytes);

// The part being distributed, and the lowest bit of the byte it is grouped by.
struct Elements {
    std::uint8_t* base;
    std::int64_t n;
    int shift;

    // The bucket of a key fetched with key_and_next_byte, and of an element.
    [[nodiscard]] int bucket_of_word(std::uint32_t key_and_next) const {
        return static_cast<int>((key_and_next >> shift) & (bucket_count - 1));
    }
    [[nodiscard]] int bucket_of(const std::uint8_t* element) const {
        return bucket_of_word(key_and_next_byte(element));
    }
    [[nodiscard]] std::uint8_t* at(std::int64_t index) const { return element_at(base, index); }
};

// Where the chunks go. Bucket b's full chunks fill the chunk-aligned slots from
// slot[b] = start[b] rounded up to a chunk on; they end at chunks_end(b), at most
// slot[b + 1] (the bucket holds all of them and start[b + 1] rounds up no lower), so
// the region [slot[b], slot[b + 1]) holds b's slots and at most one slot more, which
// no chunk is given. The part of b's last chunk past start[b + 1] is its spill: fewer
// than a chunk of b's elements, lying in the heads of the buckets after it, where no
// chunk goes. Only the last bucket with a chunk can reach past the part's end, with its
// last chunk.
struct Layout {
    Buckets buckets;
    std::int64_t slot[bucket_count + 1];
    std::int64_t chunks[bucket_count]; // full chunks of each bucket
    std::int64_t held[bucket_count];   // elements of each bucket left in its buffer

    [[nodiscard]] std::int64_t chunks_end(int b) const { return slot[b] + chunks[b] * chunk; }
};

// A buffer's elements are stored as 4-byte words, the last one's fourth byte into a
// spare byte.
using Buffers = std::uint8_t[bucket_count][chunk_bytes + 1];

// A chunk's bytes, in 32-byte pieces that the compiler copies with plain moves: one copy
// of 384 bytes became a string instruction, which costs more to start than to run.
void copy_chunk(std::uint8_t* to, const std::uint8_t* from) {
    constexpr std::size_t piece = 32;
    static_assert(chunk_bytes % piece == 0);
    for (std::size_t at = 0; at < chunk_bytes; at += piece) {
        std::memcpy(to + at, from + at, piece);
    }
}

void store_element(std::uint8_t* to, std::uint32_t key_and_next) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, &key_and_next, sizeof key_and_next);
    } else {
        set_color_key(to, key_and_next);
    }
}

// Reads every element into its bucket's buffer; a full buffer is written back as a chunk
// over elements already read, from the part's start on (when element i fills a buffer,
// the i + 1 elements read are the chunks written, the chunk and the others' buffers).
// Returns the elements the chunks hold: what lies after them is free.
std::int64_t fill_chunks(const Elements& elements, Buffers& buffers, Layout& layout) {
    std::int64_t written = 0;
    for (std::int64_t i = 0; i < elements.n; ++i) {
        const std::uint32_t word = key_and_next_byte(elements.at(i));
        const auto b = static_cast<std::size_t>(elements.bucket_of_word(word));
        std::int64_t& held = layout.held[b];
        store_element(element_at(buffers[b], held), word);
        if (++held == chunk) {
            copy_chunk(elements.at(written), buffers[b]);
            written += chunk;
            held = 0;
            ++layout.chunks[b];
        }
    }
    return written;
}

// Moves the chunks, which fill [0, written), into their slots. In each bucket's region,
// [slot[b], next[b]) holds its placed chunks, [next[b], unmoved_end[b]) chunks not yet
// looked at, and the rest is free. While b's region has a chunk not yet looked at that
// is not b's own at next[b], the last one not yet looked at is taken out (so that those
// left stay in one piece) and carried to its bucket's next slot. That bucket has a chunk
// not yet placed, the one carried, so the slot is one of its own; if it holds a chunk
// not yet looked at, the two change places and that one is carried on, else it is free
// and the carried chunk lands there. Each landing or exchange places a chunk for good,
// and each chunk taken out shrinks a region, so the loops end. Returns the bucket whose
// last slot reaches past the part's end (only the last bucket with a chunk can, and
// that slot is past `written`), its chunk then held in `overflow`, or -1.
int place_chunks(const Elements& elements, const Layout& layout, std::int64_t written,
                 std::uint8_t* overflow) {
    std::int64_t next[bucket_count];        // each bucket's next slot
    std::int64_t unmoved_end[bucket_count]; // [next, unmoved_end): chunks not looked at
    for (int b = 0; b < bucket_count; ++b) {
        next[b] = layout.slot[b];
        unmoved_end[b] = std::max(layout.slot[b], std::min(layout.slot[b + 1], written));
    }
    const auto skip_placed = [&](int b) {
        while (next[b] < unmoved_end[b] && elements.bucket_of(elements.at(next[b])) == b) {
            next[b] += chunk;
        }
        return next[b] < unmoved_end[b];
    };
    std::uint8_t carried_bytes[2][chunk_bytes];
    std::uint8_t* carried = carried_bytes[0];
    std::uint8_t* displaced = carried_bytes[1];
    int overflowed = -1;
    for (int b = 0; b < bucket_count; ++b) {
        while (skip_placed(b)) {
            unmoved_end[b] -= chunk;
            copy_chunk(carried, elements.at(unmoved_end[b]));
            for (;;) {
                const int to = elements.bucket_of(carried);
                if (skip_placed(to)) {
                    copy_chunk(displaced, elements.at(next[to]));
                    copy_chunk(elements.at(next[to]), carried);
                    next[to] += chunk;
                    std::swap(carried, displaced);
                    continue;
                }
                if (next[to] + chunk > elements.n) {
                    copy_chunk(overflow, carried);
                    overflowed = to;
                } else {
                    copy_chunk(elements.at(next[to]), carried);
                }
                next[to] += chunk;
                break;
            }
        }
    }
    return overflowed;
}

// Fills each bucket's head (before its first chunk) and tail (after its last one; the
// whole bucket where it has no chunk) with its spill and then its buffer: as many
// elements as they have places. A bucket writes only within itself, and its spill lies
// in the heads of the buckets after it: in ascending order, each spill is read before
// those heads are written.
void fill_ends(const Elements& elements, const Layout& layout, const Buffers& buffers,
               const std::uint8_t* overflow, int overflowed) {
    // The spill, then the buffer: as many as the head's places and the tail's, fewer than
    // a chunk (the head is shorter than a chunk and a spill leaves no tail; without a
    // spill, the places are as many as the buffer holds).
    std::uint8_t pending[chunk_bytes];
    for (int b = 0; b < bucket_count; ++b) {
        const std::int64_t start = layout.buckets.start[b];
        const std::int64_t end = layout.buckets.start[b + 1];
        std::int64_t head_end = end; // no chunk: the whole bucket is filled
        std::int64_t tail_start = end;
        std::int64_t spill = 0;
        if (layout.chunks[b] > 0) {
            const std::int64_t chunks_end = layout.chunks_end(b);
            head_end = layout.slot[b];
            tail_start = std::min(chunks_end, end);
            spill = std::max(chunks_end - end, std::int64_t{0});
            const std::uint8_t* spilled = elements.at(end);
            if (b == overflowed) {
                // The last chunk's elements before the part's end go to their slot.
                const std::int64_t last = chunks_end - chunk;
                std::memcpy(elements.at(last), overflow,
                            static_cast<std::size_t>((end - last) * element_bytes));
                spilled = element_at(overflow, end - last);
            }
            std::memcpy(pending, spilled, static_cast<std::size_t>(spill * element_bytes));
        }
        std::memcpy(element_at(pending, spill), buffers[b],
                    static_cast<std::size_t>(layout.held[b] * element_bytes));
        const std::int64_t head = head_end - start;
        std::memcpy(elements.at(start), pending, static_cast<std::size_t>(head * element_bytes));
        std::memcpy(elements.at(tail_start), element_at(pending, head),
                    static_cast<std::size_t>((end - tail_start) * element_bytes));
    }
}

} // namespace

// The elements are written through `elements`, which the const-parameter check does not
// see.
// NOLINTNEXTLINE(readability-non-const-parameter)
Buckets distribute_by_byte(std::uint8_t* base, std::int64_t n, int shift) {
    assert(shift >= 0 && shift <= 24 - byte_bits);
    const Elements elements{.base = base, .n = n, .shift = shift};
    Buffers buffers;
    Layout layout{};
    const std::int64_t written = fill_chunks(elements, buffers, layout);
    for (int b = 0; b < bucket_count; ++b) {
        layout.buckets.start[b + 1] =
            layout.buckets.start[b] + layout.chunks[b] * chunk + layout.held[b];
    }
    for (int b = 0; b <= bucket_count; ++b) {
        layout.slot[b] = (layout.buckets.start[b] + chunk - 1) / chunk * chunk;
    }
    std::uint8_t overflow[chunk_bytes];
    const int overflowed = place_chunks(elements, layout, written, overflow);
    fill_ends(elements, layout, buffers, overflow, overflowed);
    return layout.buckets;
}

} // namespace velto
