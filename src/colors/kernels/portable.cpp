// The portable kernel: plain C++ for any processor, compiler and byte order, eight bytes
// (a machine word) at a time.
#include "colors/kernels/instructions.h"
#include "colors/kernels/kernel_of.h"

namespace velto::kernels {
namespace {

// Eight bytes as a little-endian word, on any host: one load where the host is
// little-endian, assembled byte by byte elsewhere.
std::uint64_t load_word(const std::uint8_t* at) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, at, sizeof word);
    } else {
        for (int i = 7; i >= 0; --i) {
            word = (word << 8) | at[i];
        }
    }
    return word;
}

// Classification reads 8 elements (three words) at a time. The bytes that hold key
// byte c of the 8 elements lie in different places of each word, so masked and merged
// they make one word, one byte per element. Shifted so that the wanted bit is bit 0 of
// each byte, one multiplication moves each byte's bit to its element's place in the top
// byte: one product term per byte and element, no two at the same bit, so nothing
// carries.
struct KeyByteGather {
    std::uint64_t bytes_of[3]; // bit 0 of the bytes of each word that hold the key byte
    std::uint64_t multiplier;  // one term per byte
};

constexpr std::uint64_t byte_ones = 0x0101010101010101ULL;

constexpr KeyByteGather key_byte_gather(int key_byte) {
    KeyByteGather g{};
    for (int word = 0; word < 3; ++word) {
        for (int byte = 0; byte < 8; ++byte) {
            const int at = 8 * word + byte;
            if (at % 3 == key_byte) {
                g.bytes_of[word] |= std::uint64_t{1} << (8 * byte);
                g.multiplier |= std::uint64_t{1} << (56 + at / 3 - 8 * byte);
            }
        }
    }
    return g;
}

constexpr KeyByteGather gathers[3] = {key_byte_gather(0), key_byte_gather(1), key_byte_gather(2)};

// Every byte of a group is some element's, and every combination of bytes lands exactly
// on its elements' bits.
constexpr bool gathers_are_exact() {
    for (int key_byte = 0; key_byte < 3; ++key_byte) {
        const KeyByteGather& g = gathers[key_byte];
        if ((g.bytes_of[0] | g.bytes_of[1] | g.bytes_of[2]) != byte_ones ||
            (g.bytes_of[0] & g.bytes_of[1]) != 0 || (g.bytes_of[1] & g.bytes_of[2]) != 0 ||
            (g.bytes_of[0] & g.bytes_of[2]) != 0) {
            return false;
        }
        for (int subset = 0; subset < 256; ++subset) {
            std::uint64_t x = 0;
            std::uint64_t expected = 0;
            for (int word = 0; word < 3; ++word) {
                for (int byte = 0; byte < 8; ++byte) {
                    const int at = 8 * word + byte;
                    if ((subset >> byte & 1) != 0 && at % 3 == key_byte) {
                        x |= std::uint64_t{1} << (8 * byte);
                        expected |= std::uint64_t{1} << (at / 3);
                    }
                }
            }
            if (((x * g.multiplier) >> 56) != expected) {
                return false;
            }
        }
    }
    return true;
}

static_assert(gathers_are_exact());

struct Instructions : RegisterOperations<MachineWord> {
    static Register load(const std::uint8_t* at) { return load_word(at); }

    // The key byte's bytes of each group of 8 elements merged into one word, shifted so
    // that the bit is bit 0 of each byte, and gathered by one multiplication.
    struct Classifier {
        int shift;
        KeyByteGather gather;

        explicit Classifier(int bit) : shift(bit & 7), gather(gathers[bit >> 3]) {}

        [[nodiscard]] std::uint64_t classify(const std::uint8_t* block) const {
            std::uint64_t set = 0;
            for (int i = 0; i < block_elements; i += 8) {
                const std::uint8_t* const group = element_at(block, i);
                const std::uint64_t merged = (load_word(group) >> shift & gather.bytes_of[0]) |
                                             (load_word(group + 8) >> shift & gather.bytes_of[1]) |
                                             (load_word(group + 16) >> shift & gather.bytes_of[2]);
                set |= ((merged * gather.multiplier) >> 56) << i;
            }
            return set;
        }
    };

    // The word at element j against the word one element on: their bytes 0-2 differ
    // when elements j and j + 1 do, bytes 3-5 when j + 1 and j + 2 do. Counted without
    // branches: on a noisy picture each one is a coin flip.
    static int changes_in_group(const std::uint8_t* at) {
        constexpr std::uint64_t first = 0xFFFFFF;
        constexpr std::uint64_t second = first << 24;
        int changes = 0;
        for (int j = 0; j < register_bytes; j += 2) { // a group: register_bytes elements
            const std::uint64_t change =
                load_word(element_at(at, j)) ^ load_word(element_at(at, j + 1));
            changes += ((change & first) != 0 ? 1 : 0) + ((change & second) != 0 ? 1 : 0);
        }
        return changes;
    }
};

} // namespace
} // namespace velto::kernels

VELTO_DEFINE_KERNEL(kernels::Instructions)
