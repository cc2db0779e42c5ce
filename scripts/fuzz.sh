#!/usr/bin/env bash
# Fuzzes every target with libFuzzer in a clang build of its own (the
# libraries instrumented for coverage, AddressSanitizer and UBSan), each for
# TRAVOX_FUZZ_SECONDS (default 600), from the seed corpora the test encoders
# write. New finds stay in build/fuzz/fuzz-corpora/<target>-work; a crash
# leaves its input in build/fuzz/tests/<folder>/. The sanitizer build's test
# run replays the seeds only.
#
#     scripts/fuzz.sh [ctest -R pattern naming the targets]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${TRAVOX_DEPS_READY:-}" ] || bash scripts/install-deps.sh

jobs=$(nproc)
# On CI, line tables only, as in scripts/test.sh: a crash report names its
# frames' files and lines all the same, and the variables' places through
# the libraries' -O1 code took a tenth of the build.
debug_info=()
if [ -n "${CI:-}" ]; then
  debug_info=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTRAVOX_SANITIZE=ON -DTRAVOX_TESTS=OFF -DTRAVOX_FUZZ=ON -DTRAVOX_FUZZ_SECONDS="${TRAVOX_FUZZ_SECONDS:-600}" \
  "${debug_info[@]}"
cmake --build build/fuzz -j "$jobs" --target fuzzers
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz ${1:+-R "$1"}
