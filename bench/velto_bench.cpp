// Speed of the color count and its parts, beside a one-pass 2^24-bit bitset count of
// the same pixels as the baseline: read each result as a ratio to BM_BitsetCount.
//   build/bench/bench/velto_bench --benchmark_filter=... --benchmark_repetitions=5 [FILE.bmp...]
#include "bitmap/headers.h"
#include "bmp_writer.h"
#include "cli/driver.h"
#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"
#include "colors/sort.h"
#include "platform/file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bmpgen::Picture;

const char* const kind_names[] = {"noise", "photo", "flat"};

// Side lengths giving 1 M, 16 M and 67 M elements.
const std::vector<std::int64_t> sides = {1024, 4096, 8191};

// Pixels of a picture, with the spare byte of the real buffer; made once per size.
const std::vector<std::uint8_t>& pixels(std::int64_t kind, std::int64_t side) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint8_t>> made;
    auto& px = made[{kind, side}];
    if (px.empty()) {
        const auto s = static_cast<std::int32_t>(side);
        px = bmpgen::make_pixels(static_cast<Picture>(kind), s, s, 7);
        px.push_back(0);
    }
    return px;
}

void label(benchmark::State& state) {
    state.SetLabel(std::string(kind_names[state.range(0)]) + " " + std::to_string(state.range(1)) +
                   "^2");
    state.SetItemsProcessed(state.iterations() * state.range(1) * state.range(1));
}

void BM_BitsetCount(benchmark::State& state) {
    const auto& px = pixels(state.range(0), state.range(1));
    std::vector<std::uint64_t> seen(0x1000000 / 64);
    for (auto _ : state) {
        std::fill(seen.begin(), seen.end(), 0);
        for (std::size_t i = 0; i + 3 < px.size(); i += 3) {
            const auto key = static_cast<std::uint32_t>(velto::color_key(&px[i]));
            seen[key >> 6] |= std::uint64_t{1} << (key & 63);
        }
        std::int64_t colors = 0;
        for (const std::uint64_t word : seen) {
            colors += std::popcount(word);
        }
        benchmark::DoNotOptimize(colors);
    }
    label(state);
}

// The sort (and the count pass after it) on a fresh copy each time; the copy is not timed.
void sort_pixels(benchmark::State& state, const velto::ColorKernel& kernel,
                 const std::vector<std::uint8_t>& px, bool whole_sort) {
    const auto n = static_cast<std::int64_t>(px.size() / 3);
    const velto::PixelBuffer work = velto::allocate_pixel_buffer(px.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.get(), px.data(), px.size());
        state.ResumeTiming();
        if (whole_sort) {
            velto::sort_color_keys_with(kernel, work.get(), n, 0, velto::key_limit);
            benchmark::DoNotOptimize(1 + kernel.count_changes(work.get(), n));
        } else {
            benchmark::DoNotOptimize(kernel.partition(work.get(), n, 23));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void sort_with(benchmark::State& state, const velto::ColorKernel& kernel, bool whole_sort) {
    sort_pixels(state, kernel, pixels(state.range(0), state.range(1)), whole_sort);
    label(state);
}

// Reports the passes of one sort, as the sort reports what it did, each divided by the
// pixel count: elements touched by the distribution and by partitions (the only passes
// over the pixels), by the slice sort, by the counting sort (each reads and writes its
// elements once) and by the counting of few colors.
void passes_of(benchmark::State& state, const std::vector<std::uint8_t>& px) {
    const auto n = static_cast<std::int64_t>(px.size() / 3);
    std::vector<std::uint8_t> work;
    velto::SortSteps steps;
    for (auto _ : state) {
        state.PauseTiming();
        work = px;
        steps = {};
        state.ResumeTiming();
        velto::sort_color_keys_with(velto::fastest_kernel(), work.data(), n, 0, velto::key_limit,
                                    &steps);
    }
    const auto per_pixel = [&](std::int64_t elements) {
        return static_cast<double>(elements) / static_cast<double>(n);
    };
    state.counters["distribution"] = per_pixel(steps.distributed);
    state.counters["partition"] = per_pixel(steps.partitioned);
    state.counters["slice"] = per_pixel(steps.sliced);
    state.counters["counted"] = per_pixel(steps.counted);
    state.counters["few"] = per_pixel(steps.few_colors);
    state.counters["passes"] = per_pixel(steps.distributed + steps.partitioned);
}

void BM_Passes(benchmark::State& state) {
    passes_of(state, pixels(state.range(0), state.range(1)));
    label(state);
}

// The pixels of a 24-bit bitmap file, with the spare byte; nothing when it is not one.
std::vector<std::uint8_t> pixels_of_file(const char* name) {
    const velto::File file = velto::open_for_reading(name);
    velto::BitmapHeaders headers;
    if (!file || velto::read_bitmap_headers(file.get(), headers) != velto::HeaderRead::ok ||
        headers.info.biBitCount != 24 || headers.info.biWidth <= 0 || headers.info.biHeight <= 0) {
        return {};
    }
    const velto::PixelGeometry geometry = velto::pixel_geometry(headers.info);
    const auto size = velto::pixel_buffer_size(geometry);
    std::vector<std::uint8_t> px(size ? static_cast<std::size_t>(*size) : 0);
    if (px.empty() || velto::load_pixel_rows(file.get(), velto::pixel_data_offset(headers.file),
                                             geometry, px.data()) != velto::PixelRead::ok) {
        return {};
    }
    px.resize(static_cast<std::size_t>(3 * geometry.elements + 1));
    return px;
}

// The whole command on a file: read, sort, count, print (into a discarded stream).
void BM_CountFile(benchmark::State& state) {
    const auto s = static_cast<std::int32_t>(state.range(1));
    bmpgen::BmpSpec spec;
    spec.width = spec.height = s;
    const auto path = (std::filesystem::temp_directory_path() /
                       ("velto-bench-" + std::to_string(state.range(0)) + ".bmp"))
                          .string();
    auto px = pixels(state.range(0), s);
    px.pop_back();
    bmpgen::write_file(path, bmpgen::bmp_file(spec, px));
    std::FILE* discard = std::tmpfile();
    const char* const argv[] = {"velto", path.c_str(), "/c", nullptr};
    for (auto _ : state) {
        std::rewind(discard);
        benchmark::DoNotOptimize(velto::run_velto(3, argv, velto::Console{discard, discard}));
    }
    std::fclose(discard);
    std::filesystem::remove(path);
    label(state);
}

// Reading the rows of a file into fresh memory: plain pages against the pixel buffer,
// which asks for huge pages where the platform has them.
void load_rows(benchmark::State& state, bool pixel_buffer) {
    const auto s = static_cast<std::int32_t>(state.range(1));
    bmpgen::BmpSpec spec;
    spec.width = spec.height = s;
    const auto path = (std::filesystem::temp_directory_path() / "velto-bench-load.bmp").string();
    auto px = pixels(state.range(0), s);
    px.pop_back();
    bmpgen::write_file(path, bmpgen::bmp_file(spec, px));
    velto::BITMAPINFOHEADER info;
    info.biWidth = info.biHeight = s;
    info.biBitCount = 24;
    const velto::PixelGeometry geometry = velto::pixel_geometry(info);
    const auto size = static_cast<std::size_t>(*velto::pixel_buffer_size(geometry));
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> plain;
        velto::PixelBuffer buffer;
        std::uint8_t* into = nullptr;
        if (pixel_buffer) {
            buffer = velto::allocate_pixel_buffer(size);
            into = buffer.get();
        } else {
            plain.reset(new std::uint8_t[size]);
            into = plain.get();
        }
        std::FILE* file = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(velto::load_pixel_rows(file, 54, geometry, into));
        std::fclose(file);
    }
    std::filesystem::remove(path);
    label(state);
}

void BM_LoadRowsPlainPages(benchmark::State& state) {
    load_rows(state, false);
}

void BM_LoadRowsPixelBuffer(benchmark::State& state) {
    load_rows(state, true);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t kind = 0; kind < 3; ++kind) {
        for (const std::int64_t side : sides) {
            b->Args({kind, side});
        }
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// What a level costs by the size of the slices it works on: 2^20 elements as slices of
// `size` (range(0)) random keys each, every slice sorted on its own over a range of
// `size` keys: what the slice sort costs by the slice's length, up to the slice limit,
// and past it, what the partitions above it add (reported as seconds per element).
void slices_of_size(benchmark::State& state, const velto::ColorKernel& kernel) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    constexpr std::int32_t total = 1 << 20;
    std::vector<std::uint8_t> px(3 * static_cast<std::size_t>(total) + 1);
    bmpgen::Random random{12345};
    for (std::size_t i = 0; i + 1 < px.size(); i += 3) {
        const std::uint32_t key = random.below(static_cast<std::uint32_t>(size));
        px[i] = static_cast<std::uint8_t>(key);
        px[i + 1] = static_cast<std::uint8_t>(key >> 8);
        px[i + 2] = static_cast<std::uint8_t>(key >> 16);
    }
    std::vector<std::uint8_t> work(px.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = px;
        state.ResumeTiming();
        for (std::int32_t at = 0; at < total; at += size) {
            velto::sort_color_keys_with(kernel, velto::element_at(work.data(), at), size, 0, size);
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_element"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * total,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BitsetCount)->Apply(sizes);
BENCHMARK(BM_Passes)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_CountFile)->Apply(sizes);
BENCHMARK(BM_LoadRowsPlainPages)->Apply(sizes);
BENCHMARK(BM_LoadRowsPixelBuffer)->Apply(sizes);

} // namespace

// The sort and the first partition with each kernel this processor runs:
// BM_Sort/<kernel>, BM_Partition/<kernel>.
int main(int argc, char** argv) {
    for (const velto::ColorKernel* kernel : velto::compiled_kernels()) {
        if (!kernel->supported()) {
            continue;
        }
        const std::string name = kernel->name;
        benchmark::RegisterBenchmark(("BM_Sort/" + name).c_str(), [kernel](
                                                                      benchmark::State& state) {
            sort_with(state, *kernel, true);
        })->Apply(sizes);
        benchmark::RegisterBenchmark(
            ("BM_Partition/" + name).c_str(),
            [kernel](benchmark::State& state) { sort_with(state, *kernel, false); })
            ->Apply(sizes);
        benchmark::RegisterBenchmark(
            ("BM_SliceSize/" + name).c_str(),
            [kernel](benchmark::State& state) { slices_of_size(state, *kernel); })
            ->RangeMultiplier(2)
            ->Range(64, std::int64_t{4} * velto::slice_limit)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    // Bitmap files named after the benchmark's own flags get their pass counts and their
    // sort with each kernel too: BM_Passes/<file>, BM_Sort/<kernel>/<file>.
    for (int i = 1; i < argc; ++i) {
        auto px = std::make_shared<std::vector<std::uint8_t>>(pixels_of_file(argv[i]));
        if (px->empty()) {
            std::fprintf(stderr, "%s: not a 24-bit bitmap\n", argv[i]);
            return 1;
        }
        const std::string file = std::filesystem::path(argv[i]).filename().string();
        benchmark::RegisterBenchmark(("BM_Passes/" + file).c_str(),
                                     [px](benchmark::State& state) { passes_of(state, *px); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        for (const velto::ColorKernel* kernel : velto::compiled_kernels()) {
            if (kernel->supported()) {
                benchmark::RegisterBenchmark(
                    ("BM_Sort/" + std::string(kernel->name) + "/" + file).c_str(),
                    [px, kernel](benchmark::State& state) {
                        sort_pixels(state, *kernel, *px, true);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
