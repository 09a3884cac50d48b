#pragma once

// A ColorKernel made of a kernel's building blocks and the algorithms written once for
// all of them. Included by a kernel's file inside its target region (see
// instructions.h).

#include "colors/kernels/block_partition.h"
#include "colors/kernels/byte_lanes.h"
#include "colors/kernels/counting_sort.h"
#include "colors/kernels/distribution.h"
#include "colors/kernels/instructions.h"
#include "colors/kernels/key_bits.h"
#include "colors/kernels/registers.h"
#include "colors/kernels/slice_sort.h"

namespace velto::kernels {
namespace {

// A kernel's own block steps where it has them (`I::BlockSteps`), else the pairs are
// swapped in memory.
template <KernelInstructions I>
struct BlockStepsOf {
    using type = SwapInMemory<I>;
};

template <KernelInstructions I>
requires requires {
    typename I::BlockSteps;
}
struct BlockStepsOf<I> {
    using type = typename I::BlockSteps;
};

// Neighbours that differ, a group at a time. In a sorted part, equal ends of a stretch
// of 64 elements mean that everything between is equal too: long runs of one color are
// crossed a stretch a step.
template <KernelInstructions I>
std::int64_t count_changes(const std::uint8_t* base, std::int64_t n) {
    constexpr std::int64_t stretch = 64;
    static_assert(stretch % I::register_bytes == 0);
    std::int64_t changes = 0;
    std::int64_t j = 0;
    // A group may read to the end of the second element after it: element stretch + 1.
    while (j + stretch + 1 < n) {
        const std::int64_t end = j + stretch;
        if (compare_color_keys(element_at(base, j), element_at(base, end)) == 0) {
            j = end;
            continue;
        }
        for (; j < end; j += I::register_bytes) { // a group at a time
            changes += I::changes_in_group(element_at(base, j));
        }
    }
    for (; j + 1 < n; ++j) {
        changes += compare_color_keys(element_at(base, j), element_at(base, j + 1)) != 0 ? 1 : 0;
    }
    return changes;
}

template <KernelInstructions I>
constexpr ColorKernel kernel_of(const char* name, bool (*supported)()) {
    return {.name = name,
            .supported = supported,
            .partition = partition_blocks<typename BlockStepsOf<I>::type>,
            .sort_slice = sort_slice<I>,
            .sort_by_counting = sort_by_counting<I>,
            .sort_few_colors = sort_few_colors<I>,
            .count_changes = count_changes<I>,
            .distribute = distribute_by_byte<I>};
}

} // namespace
} // namespace velto::kernels

// Defines this kernel's accessor, NAME_kernel(), with its name and run-time check from
// its line of kernels.txt; written after the kernel's target region, since the check
// runs on any processor.
#define VELTO_DEFINE_KERNEL(Instructions)                                                          \
    namespace velto {                                                                              \
    const ColorKernel& VELTO_JOIN(VELTO_KERNEL, _kernel)() {                                       \
        static constexpr ColorKernel kernel = kernels::kernel_of<Instructions>(                    \
            VELTO_TEXT(VELTO_KERNEL), [] { return VELTO_JOIN(VELTO_SUPPORTED_, VELTO_KERNEL); });  \
        return kernel;                                                                             \
    }                                                                                              \
    }
