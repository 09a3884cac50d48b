// About two passes over a large part (one reading each element into block buffers, one
// moving the blocks) group it by a whole byte of its keys, where partitions would take
// eight. In place: beside the elements there are only buffers on the stack.
#include "colors/distribution.h"

#include "colors/pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace velto {
namespace {

// Elements of a block (not a kernel's block of 64): 256 buffers of them, 98 KB, stay in
// the nearer caches; 64 and 32 measured no faster.
constexpr std::int64_t block = 128;
constexpr auto block_bytes = static_cast<std::size_t>(block * element_bytes);

struct Part {
    std::uint8_t* base;
    std::int64_t n;
    int low;

    // The digit of a key fetched with key_and_next_byte, and of an element.
    [[nodiscard]] int digit_of(std::uint32_t key_and_next) const {
        return static_cast<int>((key_and_next >> low) & (digit_values - 1));
    }
    [[nodiscard]] int digit(const std::uint8_t* element) const {
        return digit_of(key_and_next_byte(element));
    }
    [[nodiscard]] std::uint8_t* at(std::int64_t index) const { return element_at(base, index); }
};

// Where the blocks go. Bucket b's full blocks fill the block-aligned slots from
// slot[b] = start[b] rounded up to a block on; they end at blocks_end(b), at most
// slot[b + 1] (the bucket holds all of them and start[b + 1] rounds up no lower), so
// the region [slot[b], slot[b + 1]) holds b's slots and at most one slot more, which
// no block is given. The part of b's last block past start[b + 1] is its spill: fewer
// than a block of b's elements, lying in the heads of the buckets after it, where no
// block goes. Only the last bucket with a block can reach past the part's end, with its
// last block.
struct Layout {
    Buckets buckets;
    std::int64_t slot[digit_values + 1];
    std::int64_t blocks[digit_values]; // full blocks of each bucket
    std::int64_t held[digit_values];   // elements of each bucket left in its buffer

    [[nodiscard]] std::int64_t blocks_end(int b) const { return slot[b] + blocks[b] * block; }
};

// A buffer's elements are stored as 4-byte words, the last one's fourth byte into a
// spare byte.
using Buffers = std::uint8_t[digit_values][block_bytes + 1];

// A block's bytes, in 32-byte pieces that the compiler copies with plain moves: one copy
// of 384 bytes became a string instruction, which costs more to start than to run.
void copy_block(std::uint8_t* to, const std::uint8_t* from) {
    constexpr std::size_t piece = 32;
    static_assert(block_bytes % piece == 0);
    for (std::size_t at = 0; at < block_bytes; at += piece) {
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

// Reads every element into its bucket's buffer; a full buffer is written back as a block
// over elements already read, from the part's start on (when element i fills a buffer,
// the i + 1 elements read are the blocks written, the block and the others' buffers).
// Returns the elements the blocks hold: what lies after them is free.
std::int64_t fill_blocks(const Part& part, Buffers& buffers, Layout& layout) {
    std::int64_t written = 0;
    for (std::int64_t i = 0; i < part.n; ++i) {
        const std::uint32_t word = key_and_next_byte(part.at(i));
        const auto b = static_cast<std::size_t>(part.digit_of(word));
        std::int64_t& held = layout.held[b];
        store_element(element_at(buffers[b], held), word);
        if (++held == block) {
            copy_block(part.at(written), buffers[b]);
            written += block;
            held = 0;
            ++layout.blocks[b];
        }
    }
    return written;
}

// Moves the blocks, which fill [0, written), into their slots. In each bucket's region,
// [slot[b], next[b]) holds its placed blocks, [next[b], unmoved_end[b]) blocks not yet
// looked at, and the rest is free. While b's region has a block not yet looked at that
// is not b's own at next[b], the last one not yet looked at is taken out (so that those
// left stay in one piece) and carried to its bucket's next slot. That bucket has a block
// not yet placed, the one carried, so the slot is one of its own; if it holds a block
// not yet looked at, the two change places and that one is carried on, else it is free
// and the carried block lands there. Each landing or exchange places a block for good,
// and each block taken out shrinks a region, so the loops end. Returns the bucket whose
// last slot reaches past the part's end (only the last bucket with a block can, and
// that slot is past `written`), its block then held in `overflow`, or -1.
int place_blocks(const Part& part, const Layout& layout, std::int64_t written,
                 std::uint8_t* overflow) {
    std::int64_t next[digit_values];        // each bucket's next slot
    std::int64_t unmoved_end[digit_values]; // [next, unmoved_end): blocks not looked at
    for (int b = 0; b < digit_values; ++b) {
        next[b] = layout.slot[b];
        unmoved_end[b] = std::max(layout.slot[b], std::min(layout.slot[b + 1], written));
    }
    const auto skip_placed = [&](int b) {
        while (next[b] < unmoved_end[b] && part.digit(part.at(next[b])) == b) {
            next[b] += block;
        }
        return next[b] < unmoved_end[b];
    };
    std::uint8_t carried_bytes[2][block_bytes];
    std::uint8_t* carried = carried_bytes[0];
    std::uint8_t* displaced = carried_bytes[1];
    int overflowed = -1;
    for (int b = 0; b < digit_values; ++b) {
        while (skip_placed(b)) {
            unmoved_end[b] -= block;
            copy_block(carried, part.at(unmoved_end[b]));
            for (;;) {
                const int to = part.digit(carried);
                if (skip_placed(to)) {
                    copy_block(displaced, part.at(next[to]));
                    copy_block(part.at(next[to]), carried);
                    next[to] += block;
                    std::swap(carried, displaced);
                    continue;
                }
                if (next[to] + block > part.n) {
                    copy_block(overflow, carried);
                    overflowed = to;
                } else {
                    copy_block(part.at(next[to]), carried);
                }
                next[to] += block;
                break;
            }
        }
    }
    return overflowed;
}

// Fills each bucket's head (before its first block) and tail (after its last one; the
// whole bucket where it has no block) with its spill and then its buffer: as many
// elements as they have places. A bucket writes only within itself, and its spill lies
// in the heads of the buckets after it: in ascending order, each spill is read before
// those heads are written.
void fill_ends(const Part& part, const Layout& layout, const Buffers& buffers,
               const std::uint8_t* overflow, int overflowed) {
    // The spill, then the buffer: as many as the head's places and the tail's, fewer than
    // a block (the head is shorter than a block and a spill leaves no tail; without a
    // spill, the places are as many as the buffer holds).
    std::uint8_t pending[block_bytes];
    for (int b = 0; b < digit_values; ++b) {
        const std::int64_t start = layout.buckets.start[b];
        const std::int64_t end = layout.buckets.start[b + 1];
        std::int64_t head_end = end; // no block: the whole bucket is filled
        std::int64_t tail_start = end;
        std::int64_t spill = 0;
        if (layout.blocks[b] > 0) {
            const std::int64_t blocks_end = layout.blocks_end(b);
            head_end = layout.slot[b];
            tail_start = std::min(blocks_end, end);
            spill = std::max(blocks_end - end, std::int64_t{0});
            const std::uint8_t* spilled = part.at(end);
            if (b == overflowed) {
                // The last block's elements before the part's end go to their slot.
                const std::int64_t last = blocks_end - block;
                std::memcpy(part.at(last), overflow,
                            static_cast<std::size_t>((end - last) * element_bytes));
                spilled = element_at(overflow, end - last);
            }
            std::memcpy(pending, spilled, static_cast<std::size_t>(spill * element_bytes));
        }
        std::memcpy(element_at(pending, spill), buffers[b],
                    static_cast<std::size_t>(layout.held[b] * element_bytes));
        const std::int64_t head = head_end - start;
        std::memcpy(part.at(start), pending, static_cast<std::size_t>(head * element_bytes));
        std::memcpy(part.at(tail_start), element_at(pending, head),
                    static_cast<std::size_t>((end - tail_start) * element_bytes));
    }
}

} // namespace

// The elements are written through `part`, which the const-parameter check does not see.
// NOLINTNEXTLINE(readability-non-const-parameter)
Buckets distribute_by_digit(std::uint8_t* base, std::int64_t n, int low) {
    const Part part{.base = base, .n = n, .low = low};
    Buffers buffers;
    Layout layout{};
    const std::int64_t written = fill_blocks(part, buffers, layout);
    for (int b = 0; b < digit_values; ++b) {
        layout.buckets.start[b + 1] =
            layout.buckets.start[b] + layout.blocks[b] * block + layout.held[b];
    }
    for (int b = 0; b <= digit_values; ++b) {
        layout.slot[b] = (layout.buckets.start[b] + block - 1) / block * block;
    }
    std::uint8_t overflow[block_bytes];
    const int overflowed = place_blocks(part, layout, written, overflow);
    fill_ends(part, layout, buffers, overflow, overflowed);
    return layout.buckets;
}

} // namespace velto
