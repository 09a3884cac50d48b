// The portable kernel: plain C++ for any processor and any byte order.
#include "colors/kernels/block_loop.h"
#include "colors/kernels/slice_loop.h"
#include "colors/kernels/words.h"

#include <bit>

namespace velto {
namespace {

using blocks::BlockClass;
using words::group_elements;
using words::load_word;

// Classification reads 8 elements (three words) at a time. The lanes (bytes) that hold
// key byte c of the 8 elements lie in different lanes of each word, so masked and merged
// they make one word, one lane per element. Shifted so that the wanted bit is bit 0 of
// each lane, one multiplication moves each lane's bit to its element's place in the top
// byte, in either order: one product term per lane and element, no two at the same bit,
// so nothing carries.
struct KeyByteLanes {
    std::uint64_t lanes[3];      // bit 0 of the lanes of each word that hold the key byte
    std::uint64_t multiplier[2]; // one term per lane, [order]
};

constexpr std::uint64_t lane_ones = 0x0101010101010101ULL;

constexpr KeyByteLanes key_byte_lanes(int key_byte) {
    KeyByteLanes k{};
    for (int word = 0; word < 3; ++word) {
        for (int lane = 0; lane < 8; ++lane) {
            const int at = 8 * word + lane;
            if (at % 3 == key_byte) {
                const int element = at / 3;
                k.lanes[word] |= std::uint64_t{1} << (8 * lane);
                k.multiplier[0] |= std::uint64_t{1} << (56 + element - 8 * lane);
                k.multiplier[1] |= std::uint64_t{1} << (56 + 7 - element - 8 * lane);
            }
        }
    }
    return k;
}

constexpr KeyByteLanes lanes_of[3] = {key_byte_lanes(0), key_byte_lanes(1), key_byte_lanes(2)};

// Every lane is some element's, and every combination of lanes lands exactly on its
// elements' bits.
constexpr bool gathers_are_exact() {
    for (int key_byte = 0; key_byte < 3; ++key_byte) {
        const KeyByteLanes& k = lanes_of[key_byte];
        if ((k.lanes[0] | k.lanes[1] | k.lanes[2]) != lane_ones || (k.lanes[0] & k.lanes[1]) != 0 ||
            (k.lanes[1] & k.lanes[2]) != 0 || (k.lanes[0] & k.lanes[2]) != 0) {
            return false;
        }
        for (int order = 0; order < 2; ++order) {
            for (int subset = 0; subset < 256; ++subset) {
                std::uint64_t x = 0;
                std::uint64_t expected = 0;
                for (int word = 0; word < 3; ++word) {
                    for (int lane = 0; lane < 8; ++lane) {
                        const int at = 8 * word + lane;
                        if ((subset >> lane & 1) != 0 && at % 3 == key_byte) {
                            x |= std::uint64_t{1} << (8 * lane);
                            expected |= std::uint64_t{1} << (order == 0 ? at / 3 : 7 - at / 3);
                        }
                    }
                }
                if (((x * k.multiplier[order]) >> 56) != expected) {
                    return false;
                }
            }
        }
    }
    return true;
}

static_assert(gathers_are_exact());

// The lanes of one key byte of a group, merged into one word.
struct Merged {
    std::uint64_t lanes[3];

    [[nodiscard]] std::uint64_t of(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2) const {
        return (w0 & lanes[0]) | (w1 & lanes[1]) | (w2 & lanes[2]);
    }
};

// Bit 0 of each lane of a merged word, as 8 bits in the given order.
template <blocks::Order order>
std::uint64_t gather_bits(std::uint64_t merged, int key_byte) {
    return ((merged & lane_ones) *
            lanes_of[key_byte].multiplier[order == blocks::Order::forward ? 0 : 1]) >>
           56;
}

// The sum of a word's byte lanes, each at most 255 and all together too.
std::int64_t lane_total(std::uint64_t lanes) {
    return static_cast<std::int64_t>((lanes * 0x0101010101010101ULL) >> 56);
}

// Blocks classified in plain C++. Pairs are swapped one at a time.
//
// Where the next bit is in the same key byte, both bits are one shift away in each lane;
// the next split points need only how many elements have the next bit set (`next`) and
// how many have both (`both`), summed lane by lane without multiplying: the upper part
// holds set - both elements with the next bit clear, the lower one the rest of them.
template <blocks::NextBit next_bit>
struct PortableClassifier {
    int bit;

    explicit PortableClassifier(int level_bit) : bit(level_bit) {}

    template <blocks::Order order>
    BlockClass classify(const std::uint8_t* elements, int count) const {
        const int key_byte = bit >> 3;
        // In same-byte levels the key bit is bit 1 of its lane and the next bit bit 0.
        const int shift = next_bit == blocks::NextBit::same_byte ? (bit & 7) - 1 : bit & 7;
        const std::uint64_t width = next_bit == blocks::NextBit::same_byte ? 3 : 1;
        const KeyByteLanes& k = lanes_of[key_byte];
        const Merged key_lanes{{k.lanes[0] * width, k.lanes[1] * width, k.lanes[2] * width}};
        const KeyByteLanes& below = lanes_of[key_byte > 0 ? key_byte - 1 : 0];
        const Merged below_lanes{{below.lanes[0], below.lanes[1], below.lanes[2]}};
        std::uint64_t set = 0;
        std::uint64_t next_set = 0;   // byte below: the next bits, in element order
        std::uint64_t next_lanes = 0; // same byte: lane sums of the next bit
        std::uint64_t both_lanes = 0; // same byte: lane sums of both bits
        int i = 0;
        for (; i + group_elements <= count; i += group_elements) {
            const std::uint8_t* group = elements + i * element_bytes;
            const std::uint64_t w0 = load_word(group);
            const std::uint64_t w1 = load_word(group + 8);
            const std::uint64_t w2 = load_word(group + 16);
            const std::uint64_t x = key_lanes.of(w0 >> shift, w1 >> shift, w2 >> shift);
            const int at = order == blocks::Order::forward ? i : count - group_elements - i;
            if constexpr (next_bit == blocks::NextBit::same_byte) {
                set |= gather_bits<order>(x >> 1, key_byte) << at;
                next_lanes += x & lane_ones;
                both_lanes += x & x >> 1 & lane_ones;
            } else {
                set |= gather_bits<order>(x, key_byte) << at;
                if constexpr (next_bit == blocks::NextBit::byte_below) {
                    // The next bit is the top bit of the byte below.
                    next_set |= gather_bits<blocks::Order::forward>(
                                    below_lanes.of(w0 >> 7, w1 >> 7, w2 >> 7), key_byte - 1)
                                << i;
                }
            }
        }
        // The last elements of a short block, one by one.
        std::int64_t next_count = lane_total(next_lanes);
        std::int64_t both_count = lane_total(both_lanes);
        for (; i < count; ++i) {
            const auto key = static_cast<std::uint64_t>(color_key(elements + i * element_bytes));
            const std::uint64_t key_bit = (key >> bit) & 1U;
            const std::uint64_t next = bit > 0 ? (key >> (bit - 1)) & 1U : 0;
            set |= key_bit << (order == blocks::Order::forward ? i : count - 1 - i);
            next_set |= next << i;
            next_count += static_cast<std::int64_t>(next);
            both_count += static_cast<std::int64_t>(next & key_bit);
        }
        if constexpr (next_bit == blocks::NextBit::none) {
            return {set, 0, 0};
        } else if constexpr (next_bit == blocks::NextBit::same_byte) {
            const std::int64_t set_count = words::popcount(set);
            return {set, static_cast<int>(count - set_count - (next_count - both_count)),
                    static_cast<int>(set_count - both_count)};
        } else {
            const std::uint64_t forward_set =
                order == blocks::Order::forward ? set : blocks::reverse_elements(set, count);
            const std::uint64_t next_clear = ~next_set & blocks::first_elements(count);
            return {set, words::popcount(next_clear & ~forward_set),
                    words::popcount(next_clear & forward_set)};
        }
    }
};

template <blocks::NextBit next_bit>
using PortableSteps = blocks::SwapInMemory<PortableClassifier<next_bit>, words::ElementKeyBits>;

NextSplits partition_portable(std::uint8_t* base, std::int64_t n, int bit, std::int64_t lows) {
    return blocks::partition_at<PortableSteps>(base, n, bit, lows);
}

// Neighbours that differ, among elements sorted by key. Where one color lasts 64
// elements or more, equal ends mean that everything between is equal too, and the run is
// crossed 64 elements a step; elsewhere the word at element j is compared with the word
// one element on: their bytes 0-2 differ when elements j and j + 1 do, bytes 3-5 when
// j + 1 and j + 2 do. Counted without branches: on a noisy image each one is a coin flip.
std::int64_t count_changes_portable(const std::uint8_t* base, std::int64_t n) {
    constexpr std::uint64_t first = 0xFFFFFF;
    constexpr std::uint64_t second = first << 24;
    constexpr std::int64_t run_step = 64;
    const auto at = [base](std::int64_t j) { return base + j * element_bytes; };
    std::int64_t changes = 0;
    std::int64_t j = 0;
    while (j + run_step + 1 < n) {
        const std::int64_t end = j + run_step; // the pairs of elements j to end
        if (compare_color_keys(at(j), at(end)) == 0) {
            j = end;
            continue;
        }
        for (; j < end; j += 2) { // the later word ends inside element j + 3 <= end + 1 < n
            const std::uint64_t change = load_word(at(j)) ^ load_word(at(j + 1));
            changes += ((change & first) != 0 ? 1 : 0) + ((change & second) != 0 ? 1 : 0);
        }
    }
    for (; j + 1 < n; ++j) {
        changes += compare_color_keys(at(j), at(j + 1)) != 0 ? 1 : 0;
    }
    return changes;
}

// The keys' bits ANDed and ORed a word at a time, and the bit summed in the byte lanes
// that hold it, so no popcount instruction is needed.
SliceScan scan_portable(const std::uint8_t* base, std::int64_t n, int bit) {
    const Merged bit_lanes{
        {lanes_of[bit >> 3].lanes[0], lanes_of[bit >> 3].lanes[1], lanes_of[bit >> 3].lanes[2]}};
    const int shift = bit & 7;
    words::WordKeyBits word_bits;
    std::int64_t set = 0;
    std::int64_t i = 0;
    while (i + group_elements <= n) {
        // Each group adds at most 1 to a lane: fold before a lane can pass 255.
        std::uint64_t sums = 0;
        for (int g = 0; g < 255 && i + group_elements <= n; ++g, i += group_elements) {
            const std::uint8_t* group = base + i * element_bytes;
            const std::uint64_t w0 = load_word(group);
            const std::uint64_t w1 = load_word(group + 8);
            const std::uint64_t w2 = load_word(group + 16);
            word_bits.add_group(w0, w1, w2);
            sums += bit_lanes.of(w0 >> shift, w1 >> shift, w2 >> shift);
        }
        // Lanes of up to 255 each: summed in pairs first, so the total cannot overflow.
        sums = (sums & 0x00FF00FF00FF00FFULL) + ((sums >> 8) & 0x00FF00FF00FF00FFULL);
        set += static_cast<std::int64_t>((sums * 0x0001000100010001ULL) >> 48);
    }
    words::KeyBits key_bits = word_bits.key_bits();
    for (; i < n; ++i) {
        const auto key = static_cast<std::uint32_t>(color_key(base + i * element_bytes));
        key_bits.add(key);
        set += (key >> bit) & 1;
    }
    return {key_bits.differing(), n - set};
}

struct PortableKeySteps {
    // Eight keys a step, each step's byte built on its own: no chain of dependent
    // shifts through the whole slice. Keys past `n` may be read, as the contract allows.
    static std::uint64_t key_bits(const std::uint32_t* keys, int n, int bit) {
        std::uint64_t bits = 0;
        for (int i = 0; i < n; i += 8) {
            std::uint64_t byte = 0;
            for (int k = 0; k < 8; ++k) {
                byte |= std::uint64_t{(keys[i + k] >> bit) & 1U} << k;
            }
            bits |= byte << i;
        }
        return bits;
    }

    static int count(std::uint64_t bits) { return words::popcount(bits); }

    static void load_keys(const std::uint8_t* base, int n, std::uint32_t* key) {
        slices::load_keys(base, n, key);
    }

    static void store_keys(const std::uint32_t* key, int n, std::uint8_t* base) {
        slices::store_keys(key, n, base);
    }
};

int sort_slice_portable(std::uint8_t* base, int n, int bit, int depth) {
    return slices::sort_slice(PortableKeySteps{}, base, n, bit, depth);
}

} // namespace

const ColorKernel& portable_kernel() {
    static constexpr ColorKernel kernel{"portable",          [] { return true; },
                                        partition_portable,  count_changes_portable,
                                        sort_slice_portable, scan_portable};
    return kernel;
}

} // namespace velto
