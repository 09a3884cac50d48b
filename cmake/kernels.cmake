# The color kernels: src/colors/kernels/kernels.txt lists them, fastest first, and each
# is the file NAME.cpp beside it. VELTO_KERNELS names the kernels compiled in; the default
# is every kernel whose file this compiler can build for this target, and the portable
# one is always in. A run takes the first that the processor supports, so
# -DVELTO_KERNELS=portable or -DVELTO_KERNELS="avx2;portable" give builds that show each
# path. The build writes the kernels it compiles into compiled_kernels.h.
set(velto_kernel_folder ${PROJECT_SOURCE_DIR}/src/colors/kernels)
file(STRINGS ${velto_kernel_folder}/kernels.txt velto_kernel_lines REGEX "^[a-z0-9_]+[ \t]")
set(velto_known_kernels)
foreach(line IN LISTS velto_kernel_lines)
  string(REGEX MATCH "^[a-z0-9_]+" kernel "${line}")
  list(APPEND velto_known_kernels ${kernel})
endforeach()
if(NOT "portable" IN_LIST velto_known_kernels)
  message(FATAL_ERROR "kernels.txt: the portable kernel is missing")
endif()

# A vector kernel can be built when its own file compiles for this target: the
# compiler takes its target region, its intrinsics and its run-time check.
set(velto_buildable_kernels)
foreach(kernel IN LISTS velto_known_kernels)
  if(NOT kernel STREQUAL "portable" AND NOT DEFINED velto_can_build_${kernel})
    message(CHECK_START "Checking whether the ${kernel} kernel can be built")
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    try_compile(velto_can_build_${kernel} ${CMAKE_BINARY_DIR}/kernel-checks/${kernel}
      SOURCES ${velto_kernel_folder}/${kernel}.cpp
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
      CXX_STANDARD 20
      CXX_STANDARD_REQUIRED ON)
    unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
    if(velto_can_build_${kernel})
      message(CHECK_PASS "yes")
    else()
      message(CHECK_FAIL "no")
    endif()
  endif()
  if(kernel STREQUAL "portable" OR velto_can_build_${kernel})
    list(APPEND velto_buildable_kernels ${kernel})
  endif()
endforeach()

set(VELTO_KERNELS "${velto_buildable_kernels}" CACHE STRING
    "Kernels compiled in: any of ${velto_known_kernels} (portable is always in)")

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
set(velto_kernel_declarations "")
set(velto_kernel_accessors "")
foreach(kernel IN LISTS velto_known_kernels)
  if(kernel IN_LIST VELTO_KERNELS OR kernel STREQUAL "portable")
    list(APPEND velto_kernels ${kernel})
    string(APPEND velto_kernel_declarations "const ColorKernel& ${kernel}_kernel();\n")
    string(APPEND velto_kernel_accessors "    ${kernel}_kernel,\n")
  endif()
endforeach()
set(VELTO_KERNELS ${velto_kernels})
message(STATUS "Color kernels: ${VELTO_KERNELS}")

string(REPLACE ";" "\", \"" velto_known_names "${velto_known_kernels}")
set(velto_generated_include ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${velto_generated_include}/colors/kernels/compiled_kernels.h CONTENT [[
#pragma once

// Made by the build from src/colors/kernels/kernels.txt: the kernels of this build,
// fastest first, and the names of every kernel in the list.

#include "colors/kernels/color_kernel.h"

namespace velto {

@velto_kernel_declarations@
inline const ColorKernel& (*const compiled_kernel_accessors[])() = {
@velto_kernel_accessors@};

inline constexpr const char* known_kernel_names[] = {"@velto_known_names@"};

} // namespace velto
]] @ONLY)
