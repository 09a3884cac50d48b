// Writes the fuzzing seed corpora into a folder:
//   velto-fuzz-seeds FOLDER               files for the whole run
//   velto-fuzz-seeds --elements FOLDER    elements for the kernel comparison
#include "bmp_writer.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using bmpgen::BmpSpec;

namespace {

// Prints the failing path and returns false; each caller stops at the first failure and exits with
// 1.
bool write_seed(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (!bmpgen::write_file(path, bytes)) {
        std::fprintf(stderr, "velto-fuzz-seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Slices at a few levels, of one and of several blocks, with all key bits varying and
// with only the lowest three: a level byte, a kept-bits byte, then the elements.
int write_element_seeds(const std::string& folder) {
    // A fixed seed and a linear congruential step, so every run writes the same corpus; each byte
    // is bits 16 to 23 of the state.
    std::uint32_t state = 12345;
    for (const int bit : {23, 12, 3, 0}) {
        // The fuzz target takes byte 1 modulo 25, so 24 keeps every key bit and 3 keeps only the
        // lowest three.
        for (const int kept : {24, 3}) {
            for (const std::size_t n : {5, 64, 65, 300, 2000}) {
                std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(bit),
                                                   static_cast<std::uint8_t>(kept)};
                // Exactly 3 * n element bytes after the two control bytes, so the target's (size -
                // 2) / 3 gives back n; 4 levels, 2 kept-bit counts and 5 sizes make 40 files.
                for (std::size_t i = 0; i < 3 * n; ++i) {
                    state = state * 1103515245U + 12345U;
                    bytes.push_back(static_cast<std::uint8_t>(state >> 16));
                }
                // Names carry no extension, for example "bit12-kept3-n300".
                std::string path = folder;
                path += "/bit" + std::to_string(bit);
                path += "-kept" + std::to_string(kept);
                path += "-n" + std::to_string(n);
                if (!write_seed(path, bytes)) {
                    return 1;
                }
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // "--elements" counts only as the first of exactly two arguments; any other call with more
    // than one argument gets the usage line and status 2.
    const bool elements = argc == 3 && std::string(argv[1]) == "--elements";
    if (argc != 2 && !elements) {
        std::fputs("usage: velto-fuzz-seeds [--elements] FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[argc - 1];
    std::error_code error;
    // The error_code form of create_directories does not throw, and a folder that already exists
    // is not an error.
    std::filesystem::create_directories(folder, error);
    if (elements) {
        return write_element_seeds(folder);
    }
    // Each seed edits a default spec, then is written either whole or as headers alone, with `cut`
    // bytes dropped from the end.
    struct Seed {
        const char* name;
        std::function<void(BmpSpec&)> edit;
        bmpgen::Picture kind;
        std::size_t cut; // bytes to drop from the end
        bool headers_only;
    };
    const std::vector<Seed> seeds = {
        {"plain", [](BmpSpec& s) { s.width = 7, s.height = 5; }, bmpgen::Picture::noise, 0, false},
        {"info124", [](BmpSpec& s) { s.width = 6, s.height = 4, s.info_size = 124; },
         bmpgen::Picture::photo, 0, false},
        {"topdown", [](BmpSpec& s) { s.width = 5, s.height = -6; }, bmpgen::Picture::flat, 0,
         false},
        {"odd-width", [](BmpSpec& s) { s.width = 13, s.height = 3; }, bmpgen::Picture::noise, 0,
         false},
        {"color-table", [](BmpSpec& s) { s.width = 4, s.height = 4, s.gap_bytes = 64; },
         bmpgen::Picture::flat, 0, false},
        {"truncated", [](BmpSpec& s) { s.width = 9, s.height = 9; }, bmpgen::Picture::noise, 5,
         false},
        {"one-pixel", [](BmpSpec& s) { s.width = 1, s.height = 1; }, bmpgen::Picture::noise, 0,
         false},
        {"claim-huge", [](BmpSpec& s) { s.width = 20000, s.height = 30000; },
         bmpgen::Picture::noise, 0, true},
        {"claim-too-big", [](BmpSpec& s) { s.width = 30000, s.height = 30000; },
         bmpgen::Picture::noise, 0, true},
        {"offset-far", [](BmpSpec& s) { s.width = 3, s.height = 3, s.data_offset = 0xFFFFFFF0; },
         bmpgen::Picture::noise, 0, false},
        {"width-negative", [](BmpSpec& s) { s.width = -1, s.height = 2; }, bmpgen::Picture::noise,
         0, true},
        {"eight-bits", [](BmpSpec& s) { s.width = 4, s.height = 4, s.bits = 8; },
         bmpgen::Picture::noise, 0, false},
    };
    for (const Seed& seed : seeds) {
        BmpSpec spec;
        seed.edit(spec);
        // Pixels are made for the absolute row count, so the top-down seed with height -6 gets 6
        // rows of 5 pixels.
        const std::int32_t rows = spec.height < 0 ? -spec.height : spec.height;
        // The huge claims are written as headers only: 20000 by 30000 pixels would be 1.8e9 bytes
        // of pixel data.
        std::vector<std::uint8_t> bytes =
            seed.headers_only
                ? bmpgen::bmp_headers(spec)
                : bmpgen::bmp_file(spec, bmpgen::make_pixels(seed.kind, spec.width, rows, 7));
        // The "truncated" seed loses its last 5 bytes, so its pixel rows end short.
        bytes.resize(bytes.size() - seed.cut);
        if (!write_seed(folder + "/" + seed.name + ".bmp", bytes)) {
            return 1;
        }
    }
    return 0;
}
