// The stack the sort takes: each kernel this processor runs sorts pictures that take
// every way of sorting a part (distributed, partitioned, counted by span, counted by
// values, sliced) on a thread whose stack was filled with a pattern first; the lowest
// byte the pattern no longer holds, below the frame that calls the sort, is how deep the
// sort reached. Prints each figure and the bound the sort states (sort_stack_bytes), and
// fails when a figure is beyond it. scripts/memory.sh then runs counts under a stack
// limit of that bound plus 64 KiB.
//   velto-stack-check
#include "bmp_writer.h"
#include "colors/kernels/color_kernel.h"
#include "colors/pixels.h"
#include "colors/sort.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t stack_size = std::size_t{8} << 20;
constexpr std::uint8_t pattern = 0xA5;

struct Sort {
    const velto::ColorKernel* kernel;
    std::vector<std::uint8_t>* pixels;
    const std::uint8_t* caller_frame = nullptr;
};

void* run_sort(void* argument) {
    auto* sort = static_cast<Sort*>(argument);
    const std::uint8_t here = 0;
    sort->caller_frame = &here;
    const auto n = static_cast<std::int64_t>(sort->pixels->size() / 3);
    velto::sort_color_keys_with(*sort->kernel, sort->pixels->data(), n, 0, velto::key_limit);
    return nullptr;
}

// The bytes of stack below the calling frame that one sort reached.
std::int64_t sort_stack(const velto::ColorKernel& kernel, std::vector<std::uint8_t> pixels) {
    void* memory = std::aligned_alloc(4096, stack_size);
    if (memory == nullptr) {
        std::perror("stack");
        std::exit(2);
    }
    auto* stack = static_cast<std::uint8_t*>(memory);
    std::memset(stack, pattern, stack_size);
    Sort sort{&kernel, &pixels};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstack(&attributes, stack, stack_size) != 0 ||
        pthread_create(&thread, &attributes, run_sort, &sort) != 0 ||
        pthread_join(thread, nullptr) != 0) {
        std::fputs("could not run the sort on a stack of its own\n", stderr);
        std::exit(2);
    }
    pthread_attr_destroy(&attributes);
    std::size_t lowest = 0;
    while (lowest < stack_size && stack[lowest] == pattern) {
        ++lowest;
    }
    const std::int64_t reached = sort.caller_frame - (stack + lowest);
    std::free(memory);
    return reached;
}

// 300,000 keys that differ in their low 17 bits: partitioned once, then counted by span.
std::vector<std::uint8_t> seventeen_bits() {
    bmpgen::Random random{17};
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 300000; ++i) {
        const std::uint32_t key = random.key() & 0x1FFFF;
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                       static_cast<std::uint8_t>(key >> 16)});
    }
    return pixels;
}

} // namespace

int main() {
    struct Picture {
        const char* name;
        std::vector<std::uint8_t> pixels;
    };
    // Pictures of 2^20 elements or more are distributed, and the buckets of the largest
    // counted by span; the 17-bit keys are partitioned, then counted.
    Picture pictures[] = {
        {"noise 4096 x 4096", bmpgen::make_pixels(bmpgen::Picture::noise, 4096, 4096)},
        {"photo-like 1100 x 1000", bmpgen::make_pixels(bmpgen::Picture::photo, 1100, 1000)},
        {"flat 1100 x 1000", bmpgen::make_pixels(bmpgen::Picture::flat, 1100, 1000)},
        {"noise 1000 x 500", bmpgen::make_pixels(bmpgen::Picture::noise, 1000, 500)},
        {"17-bit keys, 300000", seventeen_bits()},
    };
    std::int64_t deepest = 0;
    for (Picture& picture : pictures) {
        picture.pixels.push_back(0); // the pixel buffer's spare byte
        for (const velto::ColorKernel* kernel : velto::compiled_kernels()) {
            if (kernel->supported()) {
                const std::int64_t reached = sort_stack(*kernel, picture.pixels);
                std::printf("%-9s %-24s %7ld bytes\n", kernel->name, picture.name,
                            static_cast<long>(reached));
                deepest = std::max(deepest, reached);
            }
        }
    }
    std::printf("deepest %ld bytes\nbound %ld bytes\n", static_cast<long>(deepest),
                static_cast<long>(velto::sort_stack_bytes));
    return deepest <= velto::sort_stack_bytes ? 0 : 1;
}
