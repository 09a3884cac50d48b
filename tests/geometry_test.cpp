/*
 * Checks the pixel-geometry helpers against expected numbers. pixel_geometry derives row bytes,
 * padded stride, rows and element count from a 24-bit info header. pixel_buffer_size turns that
 * geometry into a byte count, or no value. pixel_data_offset raises the stored pixel offset to a
 * floor. load_pixel_rows reads padded rows from a FILE into a buffer without their padding; its
 * test writes a real file in a scratch folder and reads it back.
 */
#include "colors/pixels.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace {

using velto::BITMAPINFOHEADER;

// One expected row: row_bytes is 3 × width, stride is that rounded up to a multiple of 4, both in
// 64 bits, and buffer is empty where the size is refused.
struct Geometry {
    std::int32_t width;
    std::int32_t height;
    std::int64_t row_bytes;
    std::int64_t stride;
    std::optional<std::int64_t> buffer;
};

TEST(PixelGeometry, SizesTheBufferWithoutWrapping) {
    const std::int32_t most = 2147483647;
    // Buffer is stride × rows + 1: for 5 × 3 the stride is 16, and 16 × 3 + 1 = 49. A buffer of
    // 2147483645 bytes is accepted and one of 2147483649 refused; the negative widths and the
    // height -2^31 give none.
    const std::vector<Geometry> table = {
        {1, 1, 3, 4, 5},
        {4, 1, 12, 12, 13},
        {5, 3, 15, 16, 49},
        {640, 480, 1920, 1920, 921601},
        {20000, 30000, 60000, 60000, 1800000001},
        {30000, 30000, 90000, 90000, std::nullopt},
        {100000000, 1, 300000000, 300000000, 300000001},
        {89478486, 1, 268435458, 268435460, 268435461},       // 24 × width leaves 32 bits
        {715827882, 1, 2147483646, 2147483648, std::nullopt}, // the stride leaves 32 bits
        {1, 536870911, 3, 4, 2147483645},                     // the largest buffer allowed
        {1, 536870912, 3, 4, std::nullopt},
        {1, most, 3, 4, std::nullopt},
        {most, most, 6442450941, 6442450944, std::nullopt}, // stride × rows leaves 63 bits
        {-1, 2, -3, 0, std::nullopt},                       // no pixels to count
        {-5, 2, -15, -12, std::nullopt},
        {1, -most - 1, 3, 4, std::nullopt},
        {-1, -most - 1, -3, 0, std::nullopt},
    };
    for (const Geometry& g : table) {
        BITMAPINFOHEADER info;
        info.biWidth = g.width;
        info.biHeight = g.height;
        info.biBitCount = 24;
        const velto::PixelGeometry geometry = velto::pixel_geometry(info);
        EXPECT_EQ(geometry.row_bytes, g.row_bytes) << g.width << " x " << g.height;
        EXPECT_EQ(geometry.stride, g.stride) << g.width << " x " << g.height;
        // Computed in 64 bits, so most × most (about 2^62) does not wrap.
        EXPECT_EQ(geometry.elements, std::int64_t{g.width} * g.height);
        EXPECT_EQ(velto::pixel_buffer_size(geometry), g.buffer) << g.width << " x " << g.height;
    }
}

TEST(PixelGeometry, PixelDataNeverStartsInsideTheHeaders) {
    // Offsets below 54, the two headers' 14 + 40 bytes, are raised to 54; larger ones, up to
    // 0xFFFFFFFF, stay as stored.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> table = {
        {0, 54}, {53, 54}, {54, 54}, {138, 138}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& [stored, used] : table) {
        velto::BITMAPFILEHEADER file;
        file.bfOffBits = stored;
        EXPECT_EQ(velto::pixel_data_offset(file), used) << stored;
    }
}

TEST(ColorKey, RedIsTheMostSignificantByte) {
    const std::uint8_t more_red[] = {0, 0, 2};
    const std::uint8_t less_red[] = {255, 255, 1};
    EXPECT_GT(velto::compare_color_keys(more_red, less_red), 0);
    EXPECT_LT(velto::compare_color_keys(less_red, more_red), 0);
    // The third stored byte is the high byte: {255, 255, 1} is 0x01FFFF and ranks below {0, 0, 2},
    // which is 0x020000.
    EXPECT_EQ(velto::color_key(less_red), 0x01FFFF);
}

// Rows are packed without their padding, and the byte after the last pixel is zero
// whether or not padding reaches it (the last key is fetched as a 4-byte word).
TEST(PixelRows, PacksTheRowsAndZeroesTheByteAfter) {
    // Width 3 gives 9 row bytes padded to a stride of 12; width 4 gives 12 with no padding.
    for (const std::int32_t width : {3, 4}) {
        BITMAPINFOHEADER info;
        info.biWidth = width;
        info.biHeight = 2;
        info.biBitCount = 24;
        const velto::PixelGeometry geometry = velto::pixel_geometry(info);
        std::vector<std::uint8_t> rows; // as in the file, with padding
        std::vector<std::uint8_t> pixels;
        for (std::int64_t row = 0; row < geometry.rows; ++row) {
            for (std::int64_t i = 0; i < geometry.stride; ++i) {
                // Pixel bytes are numbered per row from 1, so none is zero; padding is 0xEE, which
                // must not reach the buffer.
                const auto byte =
                    static_cast<std::uint8_t>(i < geometry.row_bytes ? 16 * row + i + 1 : 0xEE);
                rows.push_back(byte);
                if (i < geometry.row_bytes) {
                    pixels.push_back(byte);
                }
            }
        }
        const std::filesystem::path path = velto_test::scratch_dir() / "rows.bin";
        velto_test::write_bytes(path, rows);
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
            std::fopen(path.string().c_str(), "rb"), &std::fclose);
        ASSERT_TRUE(file);
        // Prefilled with 0xAA so that any byte the load leaves unwritten shows up in the
        // comparison.
        std::vector<std::uint8_t> buffer(
            static_cast<std::size_t>(*velto::pixel_buffer_size(geometry)), 0xAA);
        ASSERT_EQ(velto::load_pixel_rows(file.get(), 0, geometry, buffer.data()),
                  velto::PixelRead::ok);
        pixels.push_back(0);
        // For width 3 the buffer holds 12 × 2 + 1 = 25 bytes but only 19 are expected.
        buffer.resize(pixels.size()); // the last row's padding may follow
        EXPECT_EQ(buffer, pixels) << "width " << width;
    }
}

} // namespace
