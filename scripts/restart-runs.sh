#!/usr/bin/env bash
# The long runs of the program's return to air, by hand (never in CI): the
# optimised program on a JACK dummy card of its own (server time-out 10 s),
# a stream sent over loopback in real time by the program tests' sender
# (tests/app/ProgramRecoveryTest.cpp):
#   - faults sent while the card plays (SIGSEGV and SIGABRT, to the process
#     and to the card's process thread, one per run): what each cost the
#     card, and the longest a second client of the same server waited for a
#     cycle;
#   - rounds of the server killed and started again 5 s later, and stopped
#     for 5 s and continued: how soon after the server's answer the card
#     plays again.
# One line per fault and round, then a line of figures each.
#
#     scripts/restart-runs.sh [faults, default 20] [server rounds, default 30]
#
# Some two minutes for the faults and eight for the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${TRAVOX_DEPS_READY:-}" ] || bash scripts/install-deps.sh

faults=${1:-20}
rounds=${2:-30}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target app_end_to_end_tests >/dev/null
FAULTS_WHILE_PLAYING=$faults build/release/tests/app/app_end_to_end_tests --gtest_also_run_disabled_tests \
  --gtest_filter='*DISABLED_FaultsWhilePlaying*' | grep -E '^(Fault|FAULTS)|Failure' || echo "the faults failed to run"
SERVER_ROUNDS=$rounds build/release/tests/app/app_end_to_end_tests --gtest_also_run_disabled_tests \
  --gtest_filter='*DISABLED_TheCardIsBackAfterEveryRound*' | grep -E '^(Round|ROUNDS)|Failure' ||
  echo "the server rounds failed to run"
