/*
 * Gathers the compiled kernels from their accessors into one array, built once, and chooses as
 * fastest the first kernel in that order whose run-time check passes, keeping that choice for
 * every later call.
 */
#include "colors/kernels/color_kernel.h"
#include "colors/kernels/compiled_kernels.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace velto {

std::span<const ColorKernel* const> compiled_kernels() {
    // A function-local static, so the accessors are called only once, on first use.
    static const auto kernels = [] {
        std::array<const ColorKernel*, std::size(compiled_kernel_accessors)> all{};
        std::transform(std::begin(compiled_kernel_accessors), std::end(compiled_kernel_accessors),
                       all.begin(), [](const auto accessor) { return &accessor(); });
        return all;
    }();
    return kernels;
}

const ColorKernel& fastest_kernel() {
    // The portable kernel, last, runs everywhere.
    static const ColorKernel& chosen =
        **std::find_if(compiled_kernels().begin(), compiled_kernels().end(),
                       [](const ColorKernel* kernel) { return kernel->supported(); });
    return chosen;
}

} // namespace velto
