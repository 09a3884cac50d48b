#pragma once

// A ColorKernel made of a kernel's building blocks and the algorithms written once for
// all of them. Included by a kernel's file inside its target region (see
// instructions.h).

#include "colors/kernels/block_partition.h"
#include "colors/kernels/instructions.h"
#include "colors/kernels/key_bits.h"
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
constexpr ColorKernel kernel_of(const char* name, bool (*supported)(), bool distributes) {
    return {name,          supported,        partition_blocks<typename BlockStepsOf<I>::type>,
            sort_slice<I>, count_changes<I>, distributes ? distribute_by_digit : nullptr};
}

} // namespace
} // namespace velto::kernels
