#!/usr/bin/env bash
# Runs the whole test suite, the tool it drives and the count check on emulated x86-64
# processors (qemu-user): a Haswell, where the AVX2 kernel must be chosen, and a baseline
# x86-64, where only the portable one may run. The emulator has no AVX-512, so an AVX-512
# instruction met on either would end the run.
#   scripts/emulated-tests.sh    (after `cmake --workflow --preset dev`)
set -euo pipefail
cd "$(dirname "$0")/.."

# Instructions beyond baseline x86-64 (SSE2) may stand only in the vector kernels' own
# files, whose functions run only on processors that have them. (tzcnt is left out: it
# is how compilers write a baseline bsf.)
beyond='%[xyz]mm(1[6-9]|2[0-9]|3[01])|%ymm|%zmm|%k[0-7]|^v[a-z]|^(pshufb|palignr|phadd|phsub|pmaddubsw|pmulhrsw|psign|pabs|pblend|ptest|pmin[su][bdw]|pmax[su][bdw]|pextr[bdq]|pinsr[bdq]|pmov[sz]x|pcmpeqq|pcmpgtq|packusdw|round|dpp|blend|insertps|extractps|mpsadbw|phminposuw|pmuldq|pmulld|crc32|pcmp[ei]str|popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe|adcx|adox)'
found=$(objdump -d --no-show-raw-insn build/dev/src/libvelto_core.a build/dev/src/CMakeFiles/velto.dir/cli/main.cpp.o |
  awk -F'\t' -v beyond="$beyond" '
    /file format/ { split($0, words, " "); file = words[1]; kernel = file ~ /^(avx2|avx512)\.cpp\.o:/ }
    /^[0-9a-f]+ <.*>:$/ { function_name = $0 }
    !kernel && NF >= 2 && $2 ~ beyond { print file " " function_name " " $2 }' | head -5 || true)
if [ -n "$found" ]; then
  echo "instructions beyond baseline x86-64 outside the vector kernels:"
  echo "$found"
  exit 1
fi
echo "== baseline x86-64 outside the vector kernels"

# A processor that lacks any one of the AVX2 kernel's instructions gets the portable
# kernel. (BMI1 goes with BMI2, as on every real processor: the C library uses BMI2
# where it finds AVX2. qemu-user emulates no AVX-512 and reports none of its features,
# so a processor with some of the AVX-512 kernel's instructions but not all cannot be
# tried here.)
haswell=Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm
for lacking in avx2 "bmi1 bmi2" popcnt; do
  echo "== kernel choice on an emulated Haswell without $lacking"
  # shellcheck disable=SC2086 # one feature or two
  VELTO_EXPECT_KERNEL=portable qemu-x86_64-static -cpu "$haswell$(printf ',-%s' $lacking)" \
    build/dev/tests/velto_tests --gtest_filter='Kernels.*' --gtest_brief=1
done

# (The Haswell model without the features that qemu-user cannot emulate and warns of.)
for model in Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm:avx2 qemu64:portable; do
  cpu=${model%%:*}
  kernel=${model##*:}
  echo "== tests on an emulated ${cpu%%,*}, counting with the $kernel kernel"
  qemu="qemu-x86_64-static -cpu $cpu"
  VELTO_RUNNER="$qemu" VELTO_EXPECT_KERNEL="$kernel" $qemu build/dev/tests/velto_tests
  $qemu build/dev/fuzz/velto-fuzz-replay fuzz/regressions build/dev/fuzz/seeds
  $qemu build/dev/fuzz/velto-fuzz-kernels-replay fuzz/regressions-kernels build/dev/fuzz/kernel-seeds
  $qemu build/dev/tests/velto-count-check --large
done
