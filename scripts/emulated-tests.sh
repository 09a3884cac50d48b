#!/usr/bin/env bash
# Runs the whole test suite, the tool it drives and the count check on emulated x86-64
# processors (qemu-user): for each kernel in src/colors/kernels/kernels.txt that names a
# processor model, on that model, where that kernel must be chosen (a Haswell for the
# AVX2 kernel, a baseline x86-64 for the portable one). The emulator has no AVX-512, so
# an AVX-512 instruction met on either would end the run.
#   scripts/emulated-tests.sh    (after `cmake --workflow --preset dev`)
set -euo pipefail
cd "$(dirname "$0")/.."

kernels=src/colors/kernels/kernels.txt
# name, processors, instructions, emulated model
listed() { awk '!/^#/ && NF >= 4' "$kernels"; }
# A kernel's instructions in the emulator's names, each as the features to take away
# for it: BMI1 goes with BMI2, as on every real processor (the C library uses BMI2 where
# it finds AVX2).
emulated_features() { tr ',' '\n' <<<"$1" | sed 's/^bmi$/bmi1+bmi2/'; }

# This x86-64 build compiles every kernel of the list: one whose file stopped compiling
# would drop out of the build and leave the suite green.
for kernel in $(listed | awk '{ print $1 }'); do
  if ! grep -q "^const ColorKernel& ${kernel}_kernel();" build/dev/generated/colors/kernels/compiled_kernels.h; then
    echo "the $kernel kernel is not in build/dev; see the configuration's messages"
    exit 1
  fi
done

# Instructions beyond baseline x86-64 (SSE2) may stand only in the vector kernels'
# functions, which run only on processors that have them. A kernel's file may hold them
# in its own functions (local symbols), but not in a function that another file could
# link to instead of its own copy (a global or weak one): those must be baseline too.
# (tzcnt is left out: it is how compilers write a baseline bsf.)
beyond='%[xyz]mm(1[6-9]|2[0-9]|3[01])|%ymm|%zmm|%k[0-7]|^v[a-z]|^(pshufb|palignr|phadd|phsub|pmaddubsw|pmulhrsw|psign|pabs|pblend|ptest|pmin[su][bdw]|pmax[su][bdw]|pextr[bdq]|pinsr[bdq]|pmov[sz]x|pcmpeqq|pcmpgtq|packusdw|round|dpp|blend|insertps|extractps|mpsadbw|phminposuw|pmuldq|pmulld|crc32|pcmp[ei]str|popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe|adcx|adox)'
vector_kernels=$(listed | awk '$1 != "portable" { printf "%s%s", sep, $1; sep = "|" }')
objects=(build/dev/src/libvelto_core.a build/dev/src/CMakeFiles/velto.dir/cli/main.cpp.o)
linkable=$(for object in build/dev/src/CMakeFiles/velto_core.dir/colors/kernels/*.o; do
  nm --defined-only "$object" | awk '$2 ~ /^[TWV]$/ { print $3 }'
done | sort -u)
found=$(objdump -d --no-show-raw-insn "${objects[@]}" |
  awk -F'\t' -v beyond="$beyond" -v kernels="^($vector_kernels)\\\\.cpp\\\\.o:" -v linkable="$linkable" '
    BEGIN { n = split(linkable, names, "\n"); for (i = 1; i <= n; i++) global[names[i]] = 1 }
    /file format/ { split($0, words, " "); file = words[1]; kernel = file ~ kernels }
    /^[0-9a-f]+ <.*>:$/ { function_name = $0; sub(/^[0-9a-f]+ </, "", function_name); sub(/>:$/, "", function_name) }
    (!kernel || function_name in global) && NF >= 2 && $2 ~ beyond { print file " <" function_name "> " $2 }' |
  head -5 || true)
if [ -n "$found" ]; then
  echo "instructions beyond baseline x86-64 outside the vector kernels' own functions:"
  echo "$found"
  exit 1
fi
echo "== baseline x86-64 outside the vector kernels' own functions"

# A processor that lacks any one of a kernel's instructions does not get that kernel.
# (qemu-user emulates no AVX-512 and reports none of its features, so a processor with
# some of the AVX-512 kernel's instructions but not all cannot be tried here.)
while read -r kernel _ instructions model; do
  [ "$instructions" = - ] && continue
  for lacking in $(emulated_features "$instructions"); do
    echo "== kernel choice on an emulated ${model%%,*} without ${lacking//+/ and }"
    VELTO_LACKING_KERNEL=$kernel qemu-x86_64-static -cpu "$model,-${lacking//+/,-}" \
      build/dev/tests/velto_tests --gtest_filter='Kernels.*' --gtest_brief=1
  done
done < <(listed | awk '$4 != "-"')

while read -r kernel _ _ model; do
  echo "== tests on an emulated ${model%%,*}, counting with the $kernel kernel"
  qemu="qemu-x86_64-static -cpu $model"
  VELTO_RUNNER="$qemu" VELTO_EXPECT_KERNEL="$kernel" $qemu build/dev/tests/velto_tests
  $qemu build/dev/fuzz/velto-fuzz-replay fuzz/regressions build/dev/fuzz/seeds
  $qemu build/dev/fuzz/velto-fuzz-kernels-replay fuzz/regressions-kernels build/dev/fuzz/kernel-seeds
  $qemu build/dev/tests/velto-count-check --large
done < <(listed | awk '$4 != "-"')
