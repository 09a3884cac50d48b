// The kernels of this build, in order of preference.
#include "colors/kernels/color_kernel.h"

#include <array>

namespace velto {

std::span<const ColorKernel* const> compiled_kernels() {
    static const std::array kernels = {
#if defined(VELTO_KERNEL_AVX512)
        &avx512_kernel(),
#endif
#if defined(VELTO_KERNEL_AVX2)
        &avx2_kernel(),
#endif
        &portable_kernel(),
    };
    return kernels;
}

const ColorKernel& fastest_kernel() {
    static const ColorKernel& chosen = []() -> const ColorKernel& {
        for (const ColorKernel* kernel : compiled_kernels()) {
            if (kernel->supported()) {
                return *kernel;
            }
        }
        return portable_kernel();
    }();
    return chosen;
}

} // namespace velto
