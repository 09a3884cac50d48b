# The color kernels: src/colors/kernels/kernels.txt lists them, in order of preference,
# with the processors each is for, and each is the file NAME.cpp beside it. VELTO_KERNELS
# names the kernels compiled in; empty (the default) is every kernel for this target
# processor that this compiler takes, and the portable one is always in. A run takes the
# first that the processor supports, so -DVELTO_KERNELS=portable or
# -DVELTO_KERNELS="avx2;portable" give builds that show each path. The build writes the
# kernels it compiles into compiled_kernels.h, with each one's target region and run-time
# check made from the instructions of its line, and compiles each kernel's file with
# VELTO_KERNEL set to its name: nothing about a kernel is written twice.
set(velto_kernel_folder ${PROJECT_SOURCE_DIR}/src/colors/kernels)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velto_kernel_folder}/kernels.txt)
# Every line that is neither blank nor a comment is a kernel's: a line that does not
# read as one is an error, never a kernel quietly left out.
file(STRINGS ${velto_kernel_folder}/kernels.txt velto_kernel_lines REGEX "^[^#]")
set(velto_known_kernels)
set(velto_buildable_kernels)
foreach(line IN LISTS velto_kernel_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 4)
    message(FATAL_ERROR "kernels.txt: '${line}' is not: name processors instructions model")
  endif()
  list(GET fields 0 kernel)
  list(GET fields 1 processors)
  list(GET fields 2 velto_instructions_${kernel})
  if(NOT kernel MATCHES "^[a-z0-9_]+$" OR NOT EXISTS ${velto_kernel_folder}/${kernel}.cpp)
    message(FATAL_ERROR "kernels.txt: the kernel '${kernel}' has no file ${kernel}.cpp")
  endif()
  list(APPEND velto_known_kernels ${kernel})
  # A vector kernel's file is compiled for its instructions in a target region, which
  # GCC and Clang take; where it is for this processor, a failure to compile it is an
  # error like any other, never a kernel quietly left out.
  string(REPLACE "," ";" processors "${processors}")
  foreach(processor IN LISTS processors)
    if(NOT processor MATCHES "^(any|x86_64|i686|aarch64|s390x)$")
      message(FATAL_ERROR "kernels.txt: the ${kernel} kernel names an unknown processor "
                          "'${processor}' (any, x86_64, i686, aarch64 or s390x)")
    endif()
  endforeach()
  if(processors STREQUAL "any" OR (CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND
                                   CMAKE_SYSTEM_PROCESSOR IN_LIST processors))
    list(APPEND velto_buildable_kernels ${kernel})
  endif()
endforeach()
# The portable kernel runs everywhere, so it comes last: a kernel after it would never
# be chosen.
list(GET velto_known_kernels -1 velto_last_kernel)
if(NOT velto_last_kernel STREQUAL "portable")
  message(FATAL_ERROR "kernels.txt: the portable kernel must be the last")
endif()

set(VELTO_KERNELS "" CACHE STRING
    "Kernels compiled in, of ${velto_known_kernels} (portable always); empty: all it can build")
set(velto_chosen_kernels "${VELTO_KERNELS}")
if(NOT velto_chosen_kernels)
  set(velto_chosen_kernels "${velto_buildable_kernels}")
endif()

foreach(kernel IN LISTS velto_chosen_kernels)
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
set(velto_kernel_targets "")
foreach(kernel IN LISTS velto_known_kernels)
  if(kernel IN_LIST velto_chosen_kernels OR kernel STREQUAL "portable")
    list(APPEND velto_kernels ${kernel})
    string(APPEND velto_kernel_declarations "const ColorKernel& ${kernel}_kernel();\n")
    string(APPEND velto_kernel_accessors "    ${kernel}_kernel,\n")
    # The instructions as the target region's string and as the run-time check.
    set(instructions "${velto_instructions_${kernel}}")
    if(instructions STREQUAL "-")
      string(APPEND velto_kernel_targets "#define VELTO_SUPPORTED_${kernel} true\n")
    else()
      set(check "")
      string(REPLACE "," ";" features "${instructions}")
      foreach(feature IN LISTS features)
        string(APPEND check " && __builtin_cpu_supports(\"${feature}\")")
      endforeach()
      string(APPEND velto_kernel_targets
             "#define VELTO_INSTRUCTIONS_${kernel} \"${instructions}\"\n"
             "#define VELTO_SUPPORTED_${kernel} (__builtin_cpu_init(), true${check})\n")
    endif()
  endif()
endforeach()
message(STATUS "Color kernels: ${velto_kernels}")

string(REPLACE ";" "\", \"" velto_known_names "${velto_known_kernels}")
set(velto_generated_include ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${velto_generated_include}/colors/kernels/compiled_kernels.h CONTENT [[
#pragma once

// Made by the build from src/colors/kernels/kernels.txt: the kernels of this build,
// in order of preference, each one's instructions (for its target region) and run-time
// check, and the names of every kernel in the list.

#include "colors/kernels/color_kernel.h"

namespace velto {

@velto_kernel_declarations@
@velto_kernel_targets@
inline const ColorKernel& (*const compiled_kernel_accessors[])() = {
@velto_kernel_accessors@};

inline constexpr const char* known_kernel_names[] = {"@velto_known_names@"};

} // namespace velto
]] @ONLY)
