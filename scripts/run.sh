#!/usr/bin/env bash
# Installs what is needed, builds the optimised decoder and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target travox_decoder
exec build/release/app/travox_decoder
