// The built tool, run on files written here, against its exact output and status.
#include "bmp_writer.h"
#include "messages.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bmpgen::BmpSpec;
using Bytes = std::vector<std::uint8_t>;

using namespace velto_test; // the expected messages

// The expected report, field by field as printed. The defaults are those of the
// default 2 × 2 fixture.
struct Report {
    // Each value is the field exactly as printed, right-aligned to at least seven characters.
    // Wider values take more room, as "2147483648" does below. For the 2 × 2 fixture at 24 bits,
    // each row is 6 pixel bytes padded to 8, so the image size is 16 and the file size is 54 + 16
    // = 70. A resolution of 2835 pixels per meter gives 2835 × 0.0254 = 72.009, printed as 72 DPI.
    std::string name = "pic.bmp";
    std::string size = "     70";
    std::string width = "      2";
    std::string height = "      2";
    std::string planes = "      1";
    std::string bits = "     24";
    std::string compression = "BI_RGB";
    std::string image_size = "     16";
    std::string direction = "Bottom-Up Bitmap";
    std::string x_dpi = "     72";
    std::string x_ppm = "2835";
    std::string y_dpi = "     72";
    std::string y_ppm = "2835";
};

// Builds the whole report, from its leading newline to the closing blank line. Tests compare it
// byte for byte with standard output, so spacing, periods and units must match the tool exactly.
std::string text(const Report& r) {
    return "\nFile Name    : " + r.name + "\nFile Size    : " + r.size +
           " Byte.\nImage Width  : " + r.width + " Pixels.\nImage Height : " + r.height +
           " Pixels.\nColor Planes : " + r.planes + " Planes.\nColor Bits   : " + r.bits +
           " bit.\nCompression  : " + r.compression + "\nImage Size   : " + r.image_size +
           " Byte.\nDirection    : " + r.direction + "\nX-Resolution : " + r.x_dpi + " DPI (" +
           r.x_ppm + " Pixels/Meter).\nY-Resolution : " + r.y_dpi + " DPI (" + r.y_ppm +
           " Pixels/Meter).\n\n";
}

// The count comes in already padded, as "      2", so this only adds the label and the closing
// period.
std::string used(const std::string& count) {
    return "Used Color   : " + count + ".\n";
}

// Three pixels of one color and one of another.
const Bytes two_colors = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 31};
// Four identical pixels, so a count over this data gives 1. The two headers chosen with this data
// below would otherwise count header bytes as extra colors.
const Bytes one_color = {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9};

// Takes a plain function pointer. The lambdas in the table capture nothing, so they convert to it.
// Each call starts from a default BmpSpec, so every case changes only what its lambda sets.
BmpSpec spec_with(void (*edit)(BmpSpec&)) {
    BmpSpec spec;
    edit(spec);
    return spec;
}

// A full file, headers plus pixels, with two_colors by default. That default is why the
// default-fixture cases expect "Used Color" of 2.
Bytes image(const BmpSpec& spec, const Bytes& pixels = two_colors) {
    return bmpgen::bmp_file(spec, pixels);
}

// Headers alone, with no pixel bytes. The header still describes the full image, so any run that
// reads pixels finds the data short. Runs that stop at the report succeed.
Bytes claim(const BmpSpec& spec) {
    return bmpgen::bmp_headers(spec);
}

// Takes the bytes by value and truncates the copy, so the caller's image stays whole. The callers
// only shrink, since a larger size would pad with zeros.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// One end-to-end run: the file to place, the arguments, the expected exit status and both expected
// output streams.
struct Case {
    const char* label;
    // With no file, nothing is written before the run, which the missing-file case relies on.
    std::optional<Bytes> file; // written as pic.bmp; none for a missing file
    std::vector<std::string> args;
    int status;
    std::string out;
    // The banner is compared separately, since every run, even the usage error, prints it first on
    // standard error.
    std::string err; // after the banner
};

// Lets GoogleTest name a failing case by its label instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.label;
}

// The file name must come first: with "/c" first, the tool tries to open "/c" as the file.
const std::vector<std::string> count = {"pic.bmp", "/c"};
const std::vector<std::string> report_only = {"pic.bmp"};

// Same pattern as spec_with: start from the default 2 × 2 report and change only the fields the
// lambda sets.
Report with(void (*edit)(Report&)) {
    Report r;
    edit(r);
    return r;
}

// The expected output of every run follows from the cases below. Status 1 marks usage, 2 open
// failure, 3 and 4 short headers, 5 a failed check or warning, 6 no memory and 8 short image data,
// each with its exact streams.
std::vector<Case> cases() {
    const Report plain;
    const std::string counted = text(plain) + used("      2");
    // The two notes printed to standard error while pixels are read and counted. Runs without the
    // count option print neither.
    const std::string notes = reading + counting;
    return {
        // Arguments and the first opening.
        {"no arguments", image({}), {}, 1, "", usage},
        {"missing file", {}, {"absent.bmp"}, 2, "", open_failed("absent.bmp")},
        {"option first", image({}), {"/c", "pic.bmp"}, 2, "", open_failed("/c")},
        {"count /c", image({}), count, 0, counted, notes},
        {"count -C", image({}), {"pic.bmp", "-C"}, 0, counted, notes},
        {"count /count", image({}), {"pic.bmp", "/count"}, 0, counted, notes},
        {"extra arguments ignored", image({}), {"pic.bmp", "-c", "more"}, 0, counted, notes},
        {"plain c", image({}), {"pic.bmp", "c"}, 0, text(plain), ""},
        {"unknown switch", image({}), {"pic.bmp", "/x"}, 0, text(plain), ""},
        {"lone slash", image({}), {"pic.bmp", "/"}, 0, text(plain), ""},
        {"empty option", image({}), {"pic.bmp", ""}, 0, text(plain), ""},
        {"no option", image({}), report_only, 0, text(plain), ""},

        // Header lengths.
        {"empty file", Bytes{}, report_only, 3, "", file_header_short},
        {"13 bytes", cut(image({}), 13), count, 3, "", file_header_short},
        {"14 bytes", cut(image({}), 14), count, 4, "", info_header_short},
        {"53 bytes", cut(image({}), 53), count, 4, "", info_header_short},
        {"54 bytes of headers", claim({}), report_only, 0, text(plain), ""},

        // Magic and checks: the first failing check wins, with or without the option.
        {"magic reversed", image(spec_with([](BmpSpec& s) { s.magic = 0x424D; })), count, 5, "",
         "Data Error :\n This file isn't a bitmap image file. ( pic.bmp )\n"},
        {"planes 0 and width 0", claim(spec_with([](BmpSpec& s) { s.planes = 0, s.width = 0; })),
         count, 5, text(with([](Report& r) {
             // Both checks fail here, yet only the planes message appears, while "width 0" alone
             // gives the no-image warning. So the planes check runs first. The report still prints
             // in full before the error.
             r.planes = "      0", r.width = "      0", r.size = "     54",
             r.image_size = "      0";
         })),
         "Data Error :\n Parameter \"Color Planes\" must be 1.\n"},
        {"planes 65535", image(spec_with([](BmpSpec& s) { s.planes = 0xFFFF; })), report_only, 5,
         text(with([](Report& r) { r.planes = "  65535"; })),
         "Data Error :\n Parameter \"Color Planes\" must be 1.\n"},
        {"width 0", claim(spec_with([](BmpSpec& s) { s.width = 0; })), count, 5,
         text(with(
             [](Report& r) { r.width = "      0", r.size = "     54", r.image_size = "      0"; })),
         "Warning :\n No Image in this bitmap.\n"},
        {"height 0", claim(spec_with([](BmpSpec& s) { s.height = 0; })), report_only, 5,
         text(with([](Report& r) {
             // A zero height prints the direction as "No Image" rather than either row order. It
             // shares status 5 with the failed checks.
             r.height = "      0", r.direction = "No Image", r.size = "     54",
             r.image_size = "      0";
         })),
         "Warning :\n No Image in this bitmap.\n"},
        {"BI_RLE8", image(spec_with([](BmpSpec& s) { s.compression = 1; })), count, 5,
         text(with([](Report& r) { r.compression = "BI_RLE8"; })), cannot_count},
        {"BI_RLE4", image(spec_with([](BmpSpec& s) { s.compression = 2; })), report_only, 5,
         text(with([](Report& r) { r.compression = "BI_RLE4"; })), cannot_count},
        {"BI_BITFIELDS", image(spec_with([](BmpSpec& s) { s.compression = 3; })), report_only, 5,
         text(with([](Report& r) { r.compression = "BI_BITFIELDS"; })), cannot_count},
        {"compression 4", image(spec_with([](BmpSpec& s) { s.compression = 4; })), report_only, 5,
         text(with([](Report& r) { r.compression = "Unknown"; })), cannot_count},
        {"compression 0x80000000", image(spec_with([](BmpSpec& s) { s.compression = 0x80000000; })),
         report_only, 5, text(with([](Report& r) { r.compression = "Unknown"; })), cannot_count},
        {"8 bits with count", image(spec_with([](BmpSpec& s) { s.bits = 8; })), count, 5,
         text(with([](Report& r) { r.bits = "      8"; })), cannot_count},
        {"32 bits", image(spec_with([](BmpSpec& s) { s.bits = 32; })), report_only, 5,
         text(with([](Report& r) { r.bits = "     32"; })), cannot_count},

        // Report fields.
        {"top-down", image(spec_with([](BmpSpec& s) { s.height = -2; })), count, 0,
         text(with([](Report& r) { r.direction = "Top-Down Bitmap"; })) + used("      2"), notes},
        {"sizes print unsigned",
         image(spec_with([](BmpSpec& s) { s.file_size = 0x80000000, s.image_size = 0xFFFFFFFF; })),
         report_only, 0,
         text(with([](Report& r) { r.size = "2147483648", r.image_size = "4294967295"; })), ""},
        {"eight-digit width", claim(spec_with([](BmpSpec& s) {
             // A width of eight digits overflows the seven-character field and prints whole. The
             // file and image sizes are set so the report shows 54 and 0.
             s.width = 12345678, s.height = 1, s.file_size = 54, s.image_size = 0;
         })),
         report_only, 0, text(with([](Report& r) {
             r.width = "12345678", r.height = "      1", r.size = "     54",
             r.image_size = "      0";
         })),
         ""},
        {"biSize 12 read as 40 bytes", image(spec_with([](BmpSpec& s) { s.info_size = 12; })),
         report_only, 0, text(plain), ""},

        // Claims beyond the data and beyond memory.
        {"ends inside the last padding", cut(image({}), 69), count, 8, text(plain),
         reading + image_short},
        {"one row missing", cut(image({}), 62), count, 8, text(plain), reading + image_short},
        {"30000 x 30000 is too big",
         claim(spec_with([](BmpSpec& s) { s.width = s.height = 30000; })), count, 6,
         text(with([](Report& r) {
             // Each row is 30000 × 3 = 90000 bytes, already a multiple of 4. Times 30000 rows that
             // is 2,700,000,000, above 2,147,483,647, and no reading note precedes the error. The
             // report still shows the header values as they stand.
             r.width = r.height = "  30000", r.size = "2700000054", r.image_size = "2700000000";
         })),
         no_memory},
        {"20000 x 30000 fits but is short",
         claim(spec_with([](BmpSpec& s) { s.width = 20000, s.height = 30000; })), count, 8,
         text(with([](Report& r) {
             // 60000 × 30000 = 1,800,000,000 bytes is below 2^31, so the tool starts reading. It
             // then fails on the missing pixels with status 8.
             r.width = "  20000", r.height = "  30000", r.size = "1800000054",
             r.image_size = "1800000000";
         })),
         reading + image_short},
        {"height 2147483647 is too big", claim(spec_with([](BmpSpec& s) {
             // One pixel per row pads to 4 bytes, and 4 × 2147483647 is far beyond 31 bits, so
             // this fails with no memory before reading.
             s.width = 1, s.height = 2147483647, s.file_size = 54, s.image_size = 0;
         })),
         count, 6, text(with([](Report& r) {
             r.width = "      1", r.height = "2147483647", r.size = "     54",
             r.image_size = "      0";
         })),
         no_memory},
        {"width 100000000 fits but is short", claim(spec_with([](BmpSpec& s) {
             // Each row is 300,000,000 bytes, a multiple of 4 and well within 31 bits. The run
             // gets to reading and fails only because the data is absent.
             s.width = 100000000, s.height = 1, s.file_size = 54, s.image_size = 0;
         })),
         count, 8, text(with([](Report& r) {
             r.width = "100000000", r.height = "      1", r.size = "     54",
             r.image_size = "      0";
         })),
         reading + image_short},

        {"width 89478486: 24 x width leaves 32 bits", claim(spec_with([](BmpSpec& s) {
             // 24 × 89478486 = 2,147,483,664 bits, above 2^31 but below 2^32. The row itself is
             // 268,435,458 bytes, padded to 268,435,460. The tool must treat this as fitting and
             // fail only on the short data, status 8.
             s.width = 89478486, s.height = 1, s.file_size = 54, s.image_size = 0;
         })),
         count, 8, text(with([](Report& r) {
             r.width = "89478486", r.height = "      1", r.size = "     54",
             r.image_size = "      0";
         })),
         reading + image_short},
        {"width 715827882: the stride leaves 31 bits", claim(spec_with([](BmpSpec& s) {
             // 715827882 × 3 = 2,147,483,646 bytes fits in 31 bits, but padding to a multiple of 4
             // gives 2,147,483,648, one past 2^31 − 1. That makes it no memory, status 6, with no
             // reading note.
             s.width = 715827882, s.height = 1, s.file_size = 54, s.image_size = 0;
         })),
         count, 6, text(with([](Report& r) {
             r.width = "715827882", r.height = "      1", r.size = "     54",
             r.image_size = "      0";
         })),
         no_memory},

        // Pixel data starts at bfOffBits. Read from byte 54, these would count header bytes.
        {"124-byte header", image(spec_with([](BmpSpec& s) { s.info_size = 124; }), one_color),
         count, 0, text(with([](Report& r) { r.size = "    154"; })) + used("      1"), notes},
        {"color table before the pixels",
         image(spec_with([](BmpSpec& s) { s.gap_bytes = 1024; }), one_color), count, 0,
         text(with([](Report& r) { r.size = "   1094"; })) + used("      1"), notes},
        {"offset 0 means 54", image(spec_with([](BmpSpec& s) { s.data_offset = 0; })), count, 0,
         counted, notes},
        {"offset 53 means 54", image(spec_with([](BmpSpec& s) { s.data_offset = 53; })), count, 0,
         counted, notes},
        {"offset at the end", image(spec_with([](BmpSpec& s) { s.data_offset = 70; })), count, 8,
         text(plain), reading + image_short},
        {"offset 0x7FFFFFFF", image(spec_with([](BmpSpec& s) { s.data_offset = 0x7FFFFFFF; })),
         count, 8, text(plain), reading + image_short},
        {"offset 0xFFFFFFFF", image(spec_with([](BmpSpec& s) { s.data_offset = 0xFFFFFFFF; })),
         count, 8, text(plain), reading + image_short},

        // A negative width has no pixels: never counted, but reported as it stands.
        {"width -1", claim(spec_with([](BmpSpec& s) { s.width = -1; })), count, 6,
         text(with(
             [](Report& r) { r.width = "     -1", r.size = "     54", r.image_size = "      0"; })),
         no_memory},
        {"width -1, height -2147483648",
         claim(spec_with([](BmpSpec& s) { s.width = -1, s.height = -2147483647 - 1; })), count, 6,
         text(with([](Report& r) {
             r.width = "     -1", r.height = "-2147483648", r.direction = "Top-Down Bitmap",
             r.size = "     54", r.image_size = "      0";
         })),
         no_memory},
        {"width 1, height -2147483648", claim(spec_with([](BmpSpec& s) {
             // The lowest int32 is written as -2147483647 - 1 so the expression stays an int. The
             // report shows it with a top-down direction, and a height of that size cannot be
             // counted.
             s.width = 1, s.height = -2147483647 - 1, s.file_size = 54, s.image_size = 0;
         })),
         count, 6, text(with([](Report& r) {
             r.width = "      1", r.height = "-2147483648", r.direction = "Top-Down Bitmap",
             r.size = "     54", r.image_size = "      0";
         })),
         no_memory},
        {"width -5 reported", claim(spec_with([](BmpSpec& s) { s.width = -5; })), report_only, 0,
         text(with(
             [](Report& r) { r.width = "     -5", r.size = "     54", r.image_size = "      0"; })),
         ""},
    };
}

// Parameterized fixture; each Case from cases() becomes one test.
class Tool : public ::testing::TestWithParam<Case> {};

// The file is written only when the case has one. Status and both streams are checked, so an extra
// or missing newline anywhere fails the case.
TEST_P(Tool, PrintsExactlyAndEndsWithItsStatus) {
    const Case& c = GetParam();
    const auto dir = velto_test::scratch_dir();
    if (c.file) {
        velto_test::write_bytes(dir / "pic.bmp", *c.file);
    }
    const auto run = velto_test::run_tool(c.args, dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, banner + c.err);
}

// GoogleTest names allow only letters, digits and underscores, so every other character becomes
// '_'. For example, "count /c" becomes "count__c". Labels must stay distinct after this mapping,
// or the suite has duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, Tool, ::testing::ValuesIn(cases()), [](const auto& test) {
    std::string name;
    for (const char ch : std::string(test.param.label)) {
        // Cast to unsigned char because isalnum is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
});

// Resolution in dots per inch: rounded half up, truncated toward zero, never wrapped.
TEST(Tool, PrintsResolutionInBothUnits) {
    struct Dpi {
        std::int32_t ppm;
        std::string dpi;
        std::string ppm_text;
    };
    // Each row fits dpi = trunc(ppm × 0.0254 + 0.5). For example, 2835 gives 72.009, then 72;
    // -2835 gives -72.009 + 0.5 = -71.509, then -71. 2147483647 gives 54,546,084.63 + 0.5, then
    // 54,546,085, so the result follows the exact product rather than a 32-bit wrap.
    const std::vector<Dpi> table = {
        {2835, "     72", "2835"},
        {3780, "     96", "3780"},
        {3779, "     96", "3779"},
        {11811, "    300", "11811"},
        {0, "      0", "0"},
        {2500, "     64", "2500"},   // exactly on a rounding boundary: 64.0
        {-2500, "    -63", "-2500"}, // -63.0, which truncation leaves as it is
        {-2835, "    -71", "-2835"},
        {8454640, " 214748", "8454640"},
        {8454641, " 214748", "8454641"},
        {2147483647, "54546085", "2147483647"},
        {-2147483647 - 1, "-54546084", "-2147483648"},
    };
    // One directory serves the whole table; the file is overwritten for each row. The Y value
    // stays at 3780 (96 DPI) so only the X line changes.
    const auto dir = velto_test::scratch_dir();
    for (const Dpi& d : table) {
        BmpSpec spec;
        spec.x_ppm = d.ppm;
        spec.y_ppm = 3780;
        velto_test::write_bytes(dir / "pic.bmp", image(spec));
        Report expected;
        expected.x_dpi = d.dpi;
        expected.x_ppm = d.ppm_text;
        expected.y_dpi = "     96";
        expected.y_ppm = "3780";
        const auto run = velto_test::run_tool(report_only, dir);
        // Streaming the ppm names the failing row.
        EXPECT_EQ(run.out, text(expected)) << d.ppm;
        EXPECT_EQ(run.status, 0);
    }
}

// With both streams in one pipe the lines keep the order in which the run makes them.
TEST(Tool, KeepsTheOrderOfBothStreamsInOnePipe) {
    // Here the expected text interleaves both streams. The banner and report come first, then the
    // reading and counting notes, then the count on standard output. So each stream's lines must
    // be out before the next line on the other.
    const auto dir = velto_test::scratch_dir();
    velto_test::write_bytes(dir / "pic.bmp", image({}));
    EXPECT_EQ(velto_test::run_tool_merged(count, dir),
              banner + text(Report{}) + reading + counting + used("      2"));

    // A failed check stops before any reading note, so the report is followed straight by the
    // cannot-count message.
    BmpSpec eight_bits;
    eight_bits.bits = 8;
    velto_test::write_bytes(dir / "pic.bmp", image(eight_bits));
    Report report;
    report.bits = "      8";
    EXPECT_EQ(velto_test::run_tool_merged(count, dir), banner + text(report) + cannot_count);
}

// Output that cannot be written fails the run, after everything else it printed; a run
// that fails on its own keeps its status, and one that writes nothing is not affected.
TEST(Tool, FailsWhenItsOutputCannotBeWritten) {
    struct FullCase {
        const char* label;
        std::vector<std::string> args;
        std::uint16_t bits;
        int status;
        std::string err;
    };
    // Standard output goes to /dev/full, where every write fails, and failing writes end the run
    // with status 9. write_failed comes after any other messages. A check that already failed
    // keeps status 5, but still adds write_failed. With no arguments only standard error is used,
    // so nothing changes.
    const std::vector<FullCase> table = {
        {"report", report_only, 24, 9, write_failed},
        {"count", count, 24, 9, reading + counting + write_failed},
        {"check fails", count, 8, 5, cannot_count + write_failed},
        {"nothing to write", {}, 24, 1, usage},
    };
    const auto dir = velto_test::scratch_dir();
    for (const FullCase& c : table) {
        BmpSpec spec;
        spec.bits = c.bits;
        velto_test::write_bytes(dir / "pic.bmp", image(spec));
        const auto run = velto_test::run_tool_writing_to("/dev/full", c.args, dir);
        EXPECT_EQ(run.status, c.status) << c.label;
        EXPECT_EQ(run.err, banner + c.err) << c.label;
    }
}

// The count agrees with an independent count of the same pixels, for pictures of each
// kind, with row padding and in both row directions.
TEST(Tool, CountAgreesWithASetOfTheKeys) {
    struct Picture {
        bmpgen::Picture kind;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<Picture> pictures = {
        {bmpgen::Picture::noise, 1, 1},    {bmpgen::Picture::noise, 97, 61},
        {bmpgen::Picture::noise, 4, -300}, {bmpgen::Picture::photo, 333, 201},
        {bmpgen::Picture::photo, 50, -50}, {bmpgen::Picture::flat, 129, 127},
        {bmpgen::Picture::flat, 1, 1000},
    };
    const auto dir = velto_test::scratch_dir();
    // One bit for each 24-bit color: 2^24 bits, 2 MiB. That is allocated on the heap rather than
    // on the stack.
    auto seen = std::make_unique<std::bitset<0x1000000>>();
    const auto expect_count = [&](const Bytes& pixels, std::int32_t width, std::int32_t height) {
        seen->reset();
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            // Packs each pixel's three bytes into one key, first byte lowest. The number of set
            // bits is then the number of distinct colors, given a pixel count that is a multiple
            // of 3.
            seen->set(pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16);
        }
        BmpSpec spec;
        spec.width = width;
        spec.height = height;
        velto_test::write_bytes(dir / "pic.bmp", bmpgen::bmp_file(spec, pixels));
        const auto run = velto_test::run_tool(count, dir);
        // Takes the output from the last "Used Color" on. If the line is absent, rfind returns
        // npos and substr throws, failing the test.
        const auto line = run.out.substr(run.out.rfind("Used Color"));
        char expected[64];
        // %7zu gives the same right-aligned, seven-wide field as the tool's count line.
        std::snprintf(expected, sizeof expected, "Used Color   : %7zu.\n", seen->count());
        EXPECT_EQ(line, expected) << width << " x " << height;
        EXPECT_EQ(run.status, 0);
    };
    for (const Picture& p : pictures) {
        // make_pixels needs a row count, so it gets the magnitude. The spec keeps the sign, so
        // negative heights test the top-down order.
        const std::int32_t rows = p.height < 0 ? -p.height : p.height;
        expect_count(bmpgen::make_pixels(p.kind, p.width, rows, 42), p.width, p.height);
    }
    // Black and dark red in turn, keys that differ in their top bit alone: the first
    // level splits them, in a picture sorted as one slice, and in one where they are a
    // small part beside a red of the next bit.
    for (const std::int32_t width : {4, 100}) {
        Bytes pixels;
        for (std::int32_t i = 0; i < width * 4; ++i) {
            // Each pixel is bytes (0, 0, red), so its key is red << 16: 0, 0x800000 or 0x400000.
            // With width 4 all 16 pixels alternate black and 0x80, giving 2. With width 100,
            // pixels from index 20 on are 0x40, giving 3.
            const int red = i >= 20 ? 0x40 : i % 2 == 0 ? 0 : 0x80;
            pixels.insert(pixels.end(), {0, 0, static_cast<std::uint8_t>(red)});
        }
        expect_count(pixels, width, 4);
    }
}

} // namespace
