#pragma once

// The distribution of a large part by one byte of its keys, in place, written once for
// every kernel and compiled in each kernel's file (see instructions.h), so that its
// chunks move in the kernel's registers. About two passes over the part (one reading
// each element into its bucket's buffer, one moving the chunks) group it by a whole byte,
// where partitions would take eight. Beside the elements there are only buffers on the
// stack (142 KiB with the bookkeeping, part of the sort's stack bound, sort.h), and the
// byte after the part is read (the whole sort's contract makes it readable), never
// written.

#include "colors/kernels/instructions.h"

namespace velto::kernels {
namespace {

// Elements of a chunk, what a bucket's buffer holds and what moves at a time: 256
// buffers of them stay in the nearer caches; 64 measured slower to move, 256 too large
// for the stack.
inline constexpr std::int64_t chunk = 128;
inline constexpr auto chunk_bytes = static_cast<std::size_t>(chunk * element_bytes);

// The part being distributed, and the lowest bit of the byte it is grouped by.
struct Elements {
    std::uint8_t* base;
    std::int64_t n;
    int shift;

    // The bucket of a key fetched with key_and_next_byte, and of an element.
    static int bucket_of_word(std::uint32_t key_and_next, int shift) {
        return static_cast<int>((key_and_next >> shift) & (bucket_count - 1));
    }
    [[nodiscard]] int bucket_of(const std::uint8_t* element) const {
        return bucket_of_word(key_and_next_byte(element), shift);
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

// Each bucket's buffer is the last chunk_bytes of a row, a power of two of bytes
// aligned to itself, so that a write pointer has just filled its buffer exactly when it
// is a multiple of the row. Elements are stored as 4-byte words (the key and the byte
// after it): the last one's fourth byte goes into the next row's unused head, or the
// last row's into `overhang`.
struct Buffers {
    static constexpr std::size_t row = 512;
    static_assert(row > chunk_bytes && std::has_single_bit(row));
    alignas(row) std::uint8_t rows[bucket_count][row];
    std::uint8_t overhang[sizeof(std::uint32_t) - element_bytes];

    std::uint8_t* start(int b) { return rows[b] + (row - chunk_bytes); }
    static bool just_filled(const std::uint8_t* at) {
        return (reinterpret_cast<std::uintptr_t>(at) & (row - 1)) == 0;
    }
};

// A chunk's bytes, in pieces that the compiler copies with the kernel's widest moves (a
// copy of 384 bytes at once became a string instruction, which costs more to start
// than to run).
template <typename I>
void copy_chunk(std::uint8_t* to, const std::uint8_t* from) {
    constexpr std::size_t piece = std::max<std::size_t>(32, I::register_bytes);
    static_assert(chunk_bytes % piece == 0);
    for (std::size_t at = 0; at < chunk_bytes; at += piece) {
        std::memcpy(to + at, from + at, piece);
    }
}

// Asks for a chunk's cache lines ahead of a write to them, where the compiler can.
inline void prefetch_chunk([[maybe_unused]] const std::uint8_t* at) {
#if defined(__GNUC__)
    for (std::size_t line = 0; line < chunk_bytes; line += 64) {
        __builtin_prefetch(at + line, 1);
    }
#endif
}

// Reads every element into its bucket's buffer; a full buffer is written back as a chunk
// over elements already read, from the part's start on (when element i fills a buffer,
// the i + 1 elements read are the chunks written, the chunk and the others' buffers).
// `bucket_of(element, word)` gives an element's bucket, `word` being its key and the
// byte after. Returns the elements the chunks hold: what lies after them is free.
template <typename I, typename BucketOf>
std::int64_t fill_chunks(const Elements& elements, Buffers& buffers, Layout& layout,
                         BucketOf bucket_of) {
    std::uint8_t* write[bucket_count];
    for (int b = 0; b < bucket_count; ++b) {
        write[b] = buffers.start(b);
    }
    // The last element's bucket and where its next element goes, kept in registers: an
    // element of the same bucket (a photograph's neighbours often are) does not load the
    // pointer the element before has just stored.
    int last = 0;
    std::uint8_t* last_at = write[0];
    std::uint8_t* next_chunk = elements.base;
    const std::uint8_t* element = elements.base;
    for (std::int64_t i = 0; i < elements.n; ++i, element += element_bytes) {
        const std::uint32_t word = key_and_next_byte(element);
        const int b = bucket_of(element, word);
        // Loaded before the last bucket's pointer is stored: where b is that bucket the
        // load is stale and unused. A select, not a branch.
        std::uint8_t* const loaded = write[b];
        write[last] = last_at;
        std::uint8_t* at = b == last ? last_at : loaded;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &word, sizeof word);
        } else {
            set_color_key(at, word);
        }
        at += element_bytes;
        if (Buffers::just_filled(at)) [[unlikely]] {
            at -= chunk_bytes;
            copy_chunk<I>(next_chunk, at);
            next_chunk += chunk_bytes;
            ++layout.chunks[b];
        }
        last = b;
        last_at = at;
    }
    write[last] = last_at;
    for (int b = 0; b < bucket_count; ++b) {
        layout.held[b] = (write[b] - buffers.start(b)) / element_bytes;
    }
    return (next_chunk - elements.base) / element_bytes;
}

// Moves the chunks, which fill [0, written), into their slots. In each bucket's region,
// [slot[b], next[b]) holds its placed chunks, [next[b], unmoved_end[b]) chunks not yet
// looked at, and the rest is free. While b's region has a chunk not yet looked at that
// is not b's own at next[b], the last one not yet looked at is taken out (so that those
// left stay in one piece) and carried to its bucket's next slot. That bucket has a chunk
// not yet placed, the one carried, so the slot is one of its own; if it holds a chunk
// not yet looked at, the two change places and that one is carried on, else it is free
// and the carried chunk lands there. Each landing or exchange places a chunk for good,
// and each chunk taken out shrinks a region, so the loops end. Every bucket's next slot
// is known ahead: whenever one moves on to a chunk not yet looked at, that chunk is
// prefetched, so that the exchange there finds it in the cache. Returns the bucket whose
// last slot reaches past the part's end (only the last bucket with a chunk can, and
// that slot is past `written`), its chunk then held in `overflow`, or -1.
template <typename I>
int place_chunks(const Elements& elements, const Layout& layout, std::int64_t written,
                 std::uint8_t* overflow) {
    std::int64_t next[bucket_count];        // each bucket's next slot
    std::int64_t unmoved_end[bucket_count]; // [next, unmoved_end): chunks not looked at
    const auto moved_on = [&](int b) {
        if (next[b] < unmoved_end[b]) {
            prefetch_chunk(elements.at(next[b]));
        }
    };
    for (int b = 0; b < bucket_count; ++b) {
        next[b] = layout.slot[b];
        unmoved_end[b] = std::max(layout.slot[b], std::min(layout.slot[b + 1], written));
        moved_on(b);
    }
    const auto skip_placed = [&](int b) {
        while (next[b] < unmoved_end[b] && elements.bucket_of(elements.at(next[b])) == b) {
            next[b] += chunk;
            moved_on(b);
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
            copy_chunk<I>(carried, elements.at(unmoved_end[b]));
            for (;;) {
                const int to = elements.bucket_of(carried);
                if (skip_placed(to)) {
                    copy_chunk<I>(displaced, elements.at(next[to]));
                    copy_chunk<I>(elements.at(next[to]), carried);
                    next[to] += chunk;
                    moved_on(to);
                    std::swap(carried, displaced);
                    continue;
                }
                if (next[to] + chunk > elements.n) {
                    copy_chunk<I>(overflow, carried);
                    overflowed = to;
                } else {
                    copy_chunk<I>(elements.at(next[to]), carried);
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
inline void fill_ends(const Elements& elements, const Layout& layout, Buffers& buffers,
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
        std::memcpy(element_at(pending, spill), buffers.start(b),
                    static_cast<std::size_t>(layout.held[b] * element_bytes));
        const std::int64_t head = head_end - start;
        std::memcpy(elements.at(start), pending, static_cast<std::size_t>(head * element_bytes));
        std::memcpy(elements.at(tail_start), element_at(pending, head),
                    static_cast<std::size_t>((end - tail_start) * element_bytes));
    }
}

// Groups the `n` elements at `base` by their keys' 8 bits from bit `shift` up (at most
// 16: a key has 24 bits), in place, in ascending order of those bits: the elements whose
// bits there are `b` end up as [start[b], start[b + 1]), in no particular order within.
template <typename I>
// NOLINTNEXTLINE(readability-non-const-parameter): written through `elements`
Buckets distribute_by_byte(std::uint8_t* base, std::int64_t n, int shift) {
    assert(shift >= 0 && shift <= 24 - byte_bits);
    const Elements elements{.base = base, .n = n, .shift = shift};
    Buffers buffers;
    Layout layout{};
    // A whole byte of the key is read as a byte of its own: nothing stands between the
    // element's load and its bucket's pointer (on the photo-like picture, 106 -> 78 ms).
    const std::int64_t written =
        shift % byte_bits == 0
            ? fill_chunks<I>(elements, buffers, layout,
                             [byte = shift / byte_bits](const std::uint8_t* element,
                                                        std::uint32_t) { return element[byte]; })
            : fill_chunks<I>(elements, buffers, layout,
                             [shift](const std::uint8_t*, std::uint32_t word) {
                                 return Elements::bucket_of_word(word, shift);
                             });
    for (int b = 0; b < bucket_count; ++b) {
        layout.buckets.start[b + 1] =
            layout.buckets.start[b] + layout.chunks[b] * chunk + layout.held[b];
    }
    for (int b = 0; b <= bucket_count; ++b) {
        layout.slot[b] = (layout.buckets.start[b] + chunk - 1) / chunk * chunk;
    }
    std::uint8_t overflow[chunk_bytes];
    const int overflowed = place_chunks<I>(elements, layout, written, overflow);
    fill_ends(elements, layout, buffers, overflow, overflowed);
    return layout.buckets;
}

} // namespace
} // namespace velto::kernels
