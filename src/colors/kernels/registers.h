#pragma once

// The register operations that a width derives: any register type with &, | and ~ (a
// machine word, or the compilers' vector types) is loaded and stored as its bytes in
// memory order. Made from a struct that names the kernel's `Register` (the type itself
// would lose its attributes as a template argument). Compiled in each kernel's file,
// inside its target region (see instructions.h).

#include "colors/kernels/instructions.h"

namespace velto::kernels {
namespace {

template <typename Width>
struct RegisterOperations {
    using Register = typename Width::Register;
    static constexpr int register_bytes = sizeof(Register);

    static Register load(const std::uint8_t* at) {
        Register r;
        std::memcpy(&r, at, sizeof r);
        return r;
    }
    static Register ones() { return ~Register{}; }
    static Register zeros() { return Register{}; }
    static Register both(Register a, Register b) { return a & b; }
    static Register either(Register a, Register b) { return a | b; }
    // On a little-endian host, and on any host for a machine word loaded as one.
    static void store(Register r, std::uint64_t* words) { std::memcpy(words, &r, sizeof r); }
};

// A machine word as a register.
struct MachineWord {
    using Register = std::uint64_t;
};

} // namespace
} // namespace velto::kernels
