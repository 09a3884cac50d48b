#pragma once

#include "bitmap/headers.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace velto {

// An element is one pixel's 3 bytes as stored (blue, green, red); its color key is
// those bytes read as a little-endian number, so red is the most significant.
inline constexpr std::ptrdiff_t element_bytes = 3;
inline constexpr std::int32_t key_limit = 0x1000000;

template <typename Byte>
Byte* element_at(Byte* base, std::int64_t index) {
    return base + index * element_bytes;
}

inline std::int32_t color_key(const std::uint8_t* element) {
    return element[0] | element[1] << 8 | element[2] << 16;
}

inline void set_color_key(std::uint8_t* element, std::uint32_t key) {
    element[0] = static_cast<std::uint8_t>(key);
    element[1] = static_cast<std::uint8_t>(key >> 8);
    element[2] = static_cast<std::uint8_t>(key >> 16);
}

// An element's key in the low 24 bits and, where the host is little-endian, the byte
// after it in the top 8, in one load (the byte after a part is readable): only key bits
// may be taken from it.
inline std::uint32_t key_and_next_byte(const std::uint8_t* element) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word = 0;
        std::memcpy(&word, element, sizeof word);
        return word;
    }
    return static_cast<std::uint32_t>(color_key(element));
}

// Exchanges two elements. Both are held in registers (two bytes and one each) before
// either is written: no copy goes through memory.
inline void swap_elements(std::uint8_t* a, std::uint8_t* b) {
    std::uint16_t a01 = 0;
    std::uint16_t b01 = 0;
    std::memcpy(&a01, a, 2);
    std::memcpy(&b01, b, 2);
    const std::uint8_t a2 = a[2];
    const std::uint8_t b2 = b[2];
    std::memcpy(a, &b01, 2);
    a[2] = b2;
    std::memcpy(b, &a01, 2);
    b[2] = a2;
}

// key(a) - key(b): zero for the same color, negative when a orders first.
inline std::int32_t compare_color_keys(const std::uint8_t* a, const std::uint8_t* b) {
    return color_key(a) - color_key(b);
}

// The rows of an image as stored in the file. 64-bit, so no header value can wrap.
struct PixelGeometry {
    std::int64_t row_bytes; // pixel bytes of one row: floor(bits × width / 8)
    std::int64_t stride;    // row bytes rounded up to a multiple of 4, as in the file
    std::int64_t rows;
    std::int64_t elements; // width × rows
};

PixelGeometry pixel_geometry(const BITMAPINFOHEADER& info);

inline constexpr std::int64_t max_buffer_bytes = 0x7FFFFFFF;

// stride × rows + 1 bytes: the rows back to back and one spare byte, so that a 4-byte
// fetch of the last key stays inside. Nothing when that is out of [1, max_buffer_bytes]
// or the rows are of negative length, which leaves no pixels to count.
std::optional<std::int64_t> pixel_buffer_size(const PixelGeometry& geometry);

struct PixelBufferDeleter {
    bool page_aligned = false;
    void operator()(std::uint8_t* buffer) const;
};

// The pixel buffer. Its bytes are not initialised: a header that claims far more pixels
// than the file holds costs only the pages that the rows actually read reach.
using PixelBuffer = std::unique_ptr<std::uint8_t[], PixelBufferDeleter>;

// Throws std::bad_alloc when memory is exhausted.
PixelBuffer allocate_pixel_buffer(std::size_t size);

// Where the pixel rows start. An offset below the headers' end would point into them.
std::uint32_t pixel_data_offset(const BITMAPFILEHEADER& file);

enum class PixelRead { ok, short_read };

// Reads `geometry.rows` rows of a full stride each from `offset` on, placing each row
// `row_bytes` after the previous one: the padding is overwritten by the next row, so
// the buffer ends up holding the elements without gaps, followed by a zero byte. Does
// not close the file.
PixelRead load_pixel_rows(std::FILE* file, std::uint32_t offset, const PixelGeometry& geometry,
                          std::uint8_t* buffer);

} // namespace velto
