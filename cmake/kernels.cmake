# VELTO_KERNELS: the kernels compiled into the tool, a list of avx512, avx2 and
# portable. The default is every kernel this compiler can build for this target; the
# portable one is always in. At run time the tool takes the first of avx512, avx2,
# portable that the processor supports, so -DVELTO_KERNELS=portable or
# -DVELTO_KERNELS="avx2;portable" give builds that show each path.
include(CheckCXXSourceCompiles)

set(velto_known_kernels avx512 avx2 portable)

# Each vector kernel is compiled per function for its instructions (no -march), so the
# compiler must take the target attribute, the intrinsics and the run-time check.
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <immintrin.h>
__attribute__((target("avx2,bmi,popcnt"))) int f(const unsigned char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_movemask_epi8(_mm256_shuffle_epi8(v, v)) + static_cast<int>(_tzcnt_u32(7));
}
int main() {
    __builtin_cpu_init();
    unsigned char b[32] = {};
    return __builtin_cpu_supports("avx2") ? f(b) : 0;
}]] velto_can_build_avx2)
check_cxx_source_compiles([[
#include <immintrin.h>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))
long long f(const unsigned char* p) {
    const __m512i v = _mm512_maskz_compress_epi8(~0ULL, _mm512_loadu_si512(p));
    return static_cast<long long>(_pdep_u64(_mm512_test_epi8_mask(v, v), 5) + _mm_popcnt_u64(3));
}
int main() {
    __builtin_cpu_init();
    unsigned char b[64] = {};
    return __builtin_cpu_supports("avx512vbmi2") ? static_cast<int>(f(b)) : 0;
}]] velto_can_build_avx512)
unset(CMAKE_REQUIRED_QUIET)

set(velto_buildable_kernels)
foreach(kernel avx512 avx2)
  if(velto_can_build_${kernel})
    list(APPEND velto_buildable_kernels ${kernel})
  endif()
endforeach()
list(APPEND velto_buildable_kernels portable)

set(VELTO_KERNELS "${velto_buildable_kernels}" CACHE STRING
    "Kernels compiled in: any of avx512;avx2;portable (portable is always in)")

foreach(kernel IN LISTS VELTO_KERNELS)
  if(NOT kernel IN_LIST velto_known_kernels)
    message(FATAL_ERROR "VELTO_KERNELS: unknown kernel '${kernel}' (known: ${velto_known_kernels})")
  endif()
  if(NOT kernel IN_LIST velto_buildable_kernels)
    message(FATAL_ERROR "VELTO_KERNELS: this compiler cannot build the ${kernel} kernel for "
                        "${CMAKE_SYSTEM_PROCESSOR} (it can build: ${velto_buildable_kernels})")
  endif()
endforeach()
# In order of preference, whatever order the list was given in.
set(velto_kernels)
foreach(kernel IN LISTS velto_known_kernels)
  if(kernel IN_LIST VELTO_KERNELS OR kernel STREQUAL "portable")
    list(APPEND velto_kernels ${kernel})
  endif()
endforeach()
set(VELTO_KERNELS ${velto_kernels})
message(STATUS "Color kernels: ${VELTO_KERNELS}")
