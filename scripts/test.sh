#!/usr/bin/env bash
# Installs what is needed, builds Debug with AddressSanitizer and UBSan and runs
# every test (the fuzz targets replay their seed corpora, which the test
# encoders write, once each); then the threaded tests under ThreadSanitizer
# and the optimised build: the program, the benchmarks and the tests of the
# signal path. Fuzzing itself, in a clang build of its own, is
# scripts/fuzz.sh, run by hand: a few seconds a target found nothing the
# seed replays do not, and its build took some two minutes of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
generator=(-G Ninja)

# On CI the sanitizer builds carry line tables only (-g1): their reports
# still name the function, file and line of every frame, inlined ones too,
# while the variables' places for a debugger took a fifth of the optimised
# ThreadSanitizer build's compile time and a seventh of the Debug one's. A
# build by hand, without CI set, keeps them. The ThreadSanitizer build is
# optimised at -O1 there, the least the sanitizer asks for: from scratch on
# two cores it built in 502 s against 695 s at -O2, and its tests took as
# long (406 and 409 s, every one of them passing). The sanitizer build is
# optimised at -O1 there too, as AddressSanitizer's own guide has it for
# speed, its assertions still on: its tests ran in 338 s against 543 s on
# two cores (one run after the other, every test passing), the build some
# 70 s longer. clang does not unroll at -O1 and says so for each of the
# decoder's unroll hints (-Wpass-failed): a hint not taken, not a fault.
tsan_debug_info=()
debug_info=()
if [ -n "${CI:-}" ]; then
  tsan_debug_info=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
  debug_info=("-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1 -Wno-pass-failed" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1 -Wno-pass-failed")
fi

# The sanitizer build is compiled by clang: from scratch on two cores it
# built in 815 s against GCC's 1,295 s (a third less compile time a unit).
# Its code runs a fifth slower, so its tests took longer (968 and 1,160 s
# against 858 and 872 s, two runs side by side); the stage as a whole took
# 3 to 6 minutes less, with every test passing. llvm-14 names the frames of
# its reports. The other builds stay with GCC, the program's compiler.
cmake -S . -B build/debug "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DTRAVOX_SANITIZE=ON "${debug_info[@]}"
cmake --build build/debug -j "$jobs"
# Most of these tests wait on real time (sound servers, a browser, sockets)
# rather than compute: twice as many run at once as there are cores.
# The longest tests of the executables the optimised stage runs again are
# left to that stage (tests/OptimisedStageOnly.cmake), and two long card
# tests to the ThreadSanitizer stage (tests/ThreadSanitizerStage.cmake).
ctest --test-dir build/debug --output-on-failure -j "$((jobs * 2))" -LE 'fuzz|optimised_only|tsan_only'

cmake -S . -B build/tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVOX_TSAN=ON "${tsan_debug_info[@]}"
cmake --build build/tsan -j "$jobs" --target threaded_tests
# The same holds for the threaded tests; those playing through a sound
# server still count as two slots each. Those that start no thread, and two
# long card tests the Debug stage ran, are passed over
# (tests/ThreadSanitizerStage.cmake).
ctest --test-dir build/tsan --output-on-failure -j "$((jobs * 2))" -L threaded -LE 'one_thread|debug_only' \
  --no-tests=ignore

# The optimised build: the program, the benchmarks, the tests of the signal
# path, which must stay bit-exact whatever the optimiser does (the rest ran
# above; building them all again would double the run), and what a loss costs
# the program on the card, measured in real time. Only their tests run: the
# stores and scripts the others check are not built here.
optimised_tests=(platform_tests core_allocation_tests dsp_tests decoder_tests decoder_block_tests decoder_synthesis_tests
  reception_erasure_tests reception_stream_tests composite_tests composite_rds_tests monitoring_tests
  monitoring_round_trip_tests playout_tests playout_outage_tests app_loss_tests)
cmake -S . -B build/release "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=ON -DTRAVOX_BENCH=ON
cmake --build build/release -j "$jobs" --target travox_decoder benchmarks "${optimised_tests[@]}"
ctest --test-dir build/release --output-on-failure -j "$jobs" -L unit -E '_NOT_BUILT$|web_store_is_reproducible|modern_reply_decoders'

