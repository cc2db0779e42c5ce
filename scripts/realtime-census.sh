#!/usr/bin/env bash
# By hand (never in CI): the census of the program's threads with a stream
# (tests/app/RealTimeCensusTest.cpp): every thread's heap blocks, page
# faults and processor time from a few seconds after the stream's start, on
# a JACK dummy card at 192 kHz with 4096-frame periods, through losses, a
# Delay change and a new sound server. The real-time threads should show no
# block and no fault. Each further program given (another build, say
# today's main built elsewhere) is measured the same way, one after the
# other, for its figures beside this build's. CENSUS_CASE=ThreadsWithACardAlone
# runs the same with the card and no stream; CENSUS_PACED=1 sends each
# group's datagrams spread over the group's time instead of all at once.
# CENSUS_LOUD=1 plays the tones near full scale, so that the limiter acts.
# With the card alone, an empty JACK client's cost on the same server follows:
# the floor under the card's callback. CENSUS_CASE=NothingOnTheCardsThreadWaits
# watches the card's thread alone, inside its cycles, through losses, an
# outage, a Delay change and a server held still: no call that may wait
# (CARD_WATCH_TRAP=1 prints where one was made); the seconds default to 75.
#
#     [CENSUS_CASE=ThreadsWithACardAlone|NothingOnTheCardsThreadWaits] [CENSUS_PACED=1] [CENSUS_LOUD=1] scripts/realtime-census.sh [seconds, default 90] [other program ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
[ "${CENSUS_CASE:-}" = NothingOnTheCardsThreadWaits ] && seconds=${1:-75}
shift || true
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=ON >/dev/null
cmake --build build/release -j 4 --target app_loss_tests heap_census jack_empty_client card_thread_watch >/dev/null
for program in "" "$@"; do
  CENSUS_SECONDS=$seconds CENSUS_PROGRAM=${program:-} \
    build/release/tests/app/app_loss_tests --gtest_also_run_disabled_tests \
    --gtest_filter="RealTimeCensus.DISABLED_${CENSUS_CASE:-ThreadsWithAStream}" | grep -E '^CENSUS|^CARD WATCH|Failure' ||
    echo "census failed to run: ${program:-this build}"
done
# The card alone beside its floor: a JACK client that only writes silence,
# on a server of the same settings, over the same stretch.
if [ "${CENSUS_CASE:-}" = ThreadsWithACardAlone ]; then
  CENSUS_SECONDS=$seconds build/release/tests/app/app_loss_tests --gtest_also_run_disabled_tests \
    --gtest_filter=RealTimeCensus.DISABLED_AnEmptyClientOfTheSameServer | grep -E '^CENSUS|Failure' ||
    echo "census failed to run: the empty client"
fi
