#!/usr/bin/env bash
# Installs what is needed, builds Debug with AddressSanitizer and UBSan and runs
# every test; then the threaded tests under ThreadSanitizer, the fuzzers for a
# bounded time each (TRAVOX_FUZZ_SECONDS, from seed corpora the test encoders
# write), and the optimised build with the benchmarks, whose tests run last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
generator=(-G Ninja)

cmake -S . -B build/debug "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DTRAVOX_SANITIZE=ON
cmake --build build/debug -j "$jobs"
ctest --test-dir build/debug --output-on-failure -j "$jobs" -LE fuzz

cmake -S . -B build/tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVOX_TSAN=ON
cmake --build build/tsan -j "$jobs" --target threaded_tests
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threaded --no-tests=ignore

CC=clang CXX=clang++ cmake -S . -B build/fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DTRAVOX_SANITIZE=ON -DTRAVOX_TESTS=OFF -DTRAVOX_FUZZ=ON
cmake --build build/fuzz -j "$jobs" --target fuzzers
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore

# The optimised build runs the tests too: the decoders must stay bit-exact
# whatever the optimiser does.
cmake -S . -B build/release "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=ON -DTRAVOX_BENCH=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" -LE fuzz
