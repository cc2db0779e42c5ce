#!/usr/bin/env bash
# The stream's clock on every pairing of paths, on the test clock
# (tests/output/ClockMatrixTest.cpp): one line a cell,
#   CELL-NAME draws N beyond S worst W Hz (in D of the draws; the worst in ...)
# the draws run, the seconds beyond 0.2 Hz of the stream's own pilot from
# 30 s (a stream 100 ppm off: from 60 s) over all of them, the worst second,
# and how many of the draws had seconds beyond.
# Exits non-zero when any cell has a second beyond.
#
# CLOCK_MATRIX_DRAWS (20) draws a cell from CLOCK_MATRIX_FIRST (1) on;
# CLOCK_MATRIX_CELLS: a regular expression of the cells to run (all);
# CLOCK_MATRIX_JOBS (4) processes at once, each pinned to one of
# CLOCK_MATRIX_CPUS (a taskset list; none: not pinned). The optimised
# build's playout_outage_tests is built first. About 15 minutes on four cores.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=ON >/dev/null
cmake --build build/release -j "${CLOCK_MATRIX_JOBS:-4}" --target playout_outage_tests >/dev/null

jobs=${CLOCK_MATRIX_JOBS:-4}
cpus=()
if [ -n "${CLOCK_MATRIX_CPUS:-}" ]; then
  IFS=, read -r -a cpus <<<"$(echo "$CLOCK_MATRIX_CPUS" | awk -F, '{for (i = 1; i <= NF; i++) {n = split($i, r, "-"); if (n == 2) {for (c = r[1]; c <= r[2]; c++) printf "%s%s", (o++ ? "," : ""), c} else printf "%s%s", (o++ ? "," : ""), $i}}')"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((shard = 0; shard < jobs; shard++)); do
  pin=()
  if [ ${#cpus[@]} -gt 0 ]; then pin=(taskset -c "${cpus[$((shard % ${#cpus[@]}))]}"); fi
  CLOCK_MATRIX_SHARD=$shard CLOCK_MATRIX_SHARDS=$jobs "${pin[@]}" build/release/tests/output/playout_outage_tests \
    --gtest_also_run_disabled_tests --gtest_filter=ClockMatrix.DISABLED_Table >"$out/$shard" 2>&1 &
done
wait
# In the table's order, without the index.
grep -h '^CELL ' "$out"/* | sort -k2,2n | cut -d' ' -f3-
if grep -h '^CELL ' "$out"/* | awk '$7 != 0 {bad = 1} END {exit bad ? 0 : 1}'; then exit 1; fi
