#!/usr/bin/env bash
# The long runs of the output on a real card, by hand (never in CI): the
# optimised program on a JACK dummy card of its own, a stream sent over
# loopback in real time by the program tests' sender, the card recorded and
# measured (tests/app/ProgramLossTest.cpp, ProgramLoss.DISABLED_LongRun). One
# line of figures per case: the pilot against the stream's own from a minute
# on (worst and median second), the largest pilot phase step, the stretches
# without programme set, on the machine's clock, beside what the case's draw
# of losses left no way to play (from a packet neither received nor rebuilt to
# the next stream header: how many, how long; the stretches it does not
# explain; the most a loss cost beyond that), resets and overwrites in the
# log, and the latency at the start, at a minute and at the end, twice: on the
# card's time (the recording and the frames the server says it went on by),
# from the start and one tone's phase since, which cannot see a step of whole
# milliseconds at a miss of the server that the output did not find; and on
# the machine's clock (the earliest of the recorder's periods around each
# reading), from both tones' phases, which place a step within 10 ms, and the
# swing of their levels once a second, which tells which 10 ms: a dummy
# server that misses often says it went on by more than the machine's clock
# did (the trace sets the card's time beside it). In a case with losses, also
# the latency where the programme returns at a stream header (the median of
# the first and of the last minute's returns), on the machine's clock. A
# second line per case gives what the draw's datagrams themselves tell of
# the stream's rate at 40, 50 and 60 s, had each come when it was sent: with
# jitter, a draw whose earliest datagrams lie off a straight line for a
# minute is followed no sooner than this reading comes within 10.5 ppm (0.2
# Hz of the pilot), whatever the program does.
# With LONG_RUN_TRACE=1 set, each case also prints the
# pilot in 10 s means from the start, where the server missed periods, and
# what the program said of the card's misses and the buffer's level (and
# the skips it found set on the recording's time, beside the server's
# misses), where the latency on the machine's clock moved by over 1 ms
# between two readings (a second apart; the tones' and the swing's readings
# of each), and that latency at the end of every minute.
# LONG_RUN_SEED (default 11) draws the jitter afresh: a figure that holds in
# one draw may not in another. LONG_RUN_LOG=1 prints the program's whole log.
# LONG_RUN_DELAY_CHANGES="60:0.25,120:1" sets those Delays through the web
# interface at those seconds of each case, and prints for each change its
# largest pilot phase step and the pilot's seconds around it.
#
#     scripts/long-runs.sh [seconds per case, default 1800] [card periods, default "4096 1024"]
#
# Each case takes its length in real time plus about half a minute; the
# recording holds it in memory (about 1.5 GB for 30 minutes).
#
# The switches of stream on 4096-frame periods (ProgramLoss.DISABLED_SwitchRun,
# one line "SWITCH RUN" per case, and one per stop of the server):
#
#     scripts/long-runs.sh switches [short]
#     scripts/long-runs.sh paths
#
#   paths: the same stream on the backup over a longer, jittery path (0.2 s
#   behind the main with up to 0.2 s more per datagram; two draws), the main
#   out 20 s, 8 s and 2 s, Delays 0.5, 1 and 3 s; without jitter 0.2 and 0.4 s
#   behind at Delay 1 s and 0.3 s behind at 0.5 s; and both ports lossy on
#   other datagrams (12 % and 3 % each, 90 s): every stretch without
#   programme, clicks, the pilot against the stream's own, packets the log
#   gave up as lost, buffer resets, the dips into the pilot and what the
#   output gave up against how each packet came (a line "SWITCH RUN PATHS").
#   Then a backup close to its Delay and past it: at Delay 0.5 s 0.4, 0.45
#   and 0.6 s behind, at 1 s 0.9 and 1.2 s, at 3 s 2.9 and 3.6 s, without
#   jitter; 0.8 s behind with up to 0.2 s more at 1 s and 2.8 s at 3 s (two
#   draws). Then the stream's clock across two paths, 4 minutes a case,
#   the main out 8 s at 20 s (the pilot in every second from 30 s on
#   against the stream's own): both paths steady 0, 10 ms, 0.2 s and 1.2 s
#   apart; either path jittery up to 0.2 s, the
#   port on air the longer or the shorter; both jittery; a third port of
#   another stream; one port jittery, or lossy with jitter and every
#   datagram twice from its start. About two and a half hours.
#
#     scripts/long-runs.sh stalls [runs, default 8] [Delay, default 1]
#
#   stalls: one port, a steady stream, the sound server held still (SIGSTOP)
#   for 1, 2, 3, 5, 8 and 10 s and let go, each that many times (a line
#   "SWITCH RUN stall" each): which way the output took back, clicks and
#   pilot phase steps after the resume, when the programme is back. About
#   25 minutes at 8 runs. (Held still for 8 s or more, the program takes its
#   card for gone and opens it afresh, a client of new ports: the recorder
#   connects to them as they come, every 20 ms, and where it joins them in
#   sound the join is the recording's, left out of the figures and said in
#   the line "SWITCH RUN STALL"; where it joined before their first period,
#   the card's start is judged with the rest.)
#
#   - a switch to a backup port of other time stamps on another clock (main
#     +50 / backup -50 ppm, 0 / +100 ppm): the pilot within 0.2 Hz of the
#     backup's own within 60 s of the switch, and never at the speed's bound
#     (1.95 Hz off 19 kHz);
#   - an encoder restart on the same port whose first time stamp lies 1-15 s
#     behind the old playout position, at Delay 1 s: its programme within
#     2.2 s of its first packet, nothing of the old stream played after it;
#   - a sound server held still for 1, 3 and 5 s (Delay 1 s; 3 s at 0.5
#     and 3 s too): no click, no pilot phase step after the resume, the
#     programme back at once;
#   - a sound server that misses periods (stopped 30-60 ms every 5 s): no
#     move of the latency that goes back, the latency held, the pilot's step
#     across the card's gap and after it at most 5 degrees;
#   - a main port out (0.5 s, 2 s, then 3 s every 6 s) with a backup in step
#     (the same stream; another encoder), Delays 0.5, 1, 3, 7 and 14 s: what
#     each failover costs, the pilot's largest step, the programme's move,
#     the pilot against the stream on air's own after each switch, each
#     failover's and switch back's own move, pilot step and signal above
#     70 kHz (a line "SWITCH RUN EACH", with where the server missed); and the
#     other encoder's clock 100 ppm fast or slow, the last outage 65 s and
#     a minute after it (Delays 1 and 3 s): how the speed takes the switches
#     of clock, within 0.2 Hz of each stream's own within 60 s of a switch;
#   - a main (preferred) that takes over from a backup of other time stamps
#     while the output still plays the silence before the backup's
#     programme (Delay 2 s), its groups with the backup's or 40 or 70 ms
#     after them: the pilot's largest step, the signal above 70 kHz, what is
#     without programme.
# About 35 minutes; short: the same kinds in about 6.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${TRAVOX_DEPS_READY:-}" ] || bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVOX_TESTS=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target app_loss_tests >/dev/null

if [ "${1:-}" = switches ] || [ "${1:-}" = paths ] || [ "${1:-}" = stalls ]; then
  if [ "${1:-}" = paths ]; then
    switches=(
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_SEED=11" "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_SEED=12"
      "SWITCH_PATHS=1 SWITCH_DELAY=3 SWITCH_SEED=11" "SWITCH_PATHS=1 SWITCH_DELAY=3 SWITCH_SEED=12"
      "SWITCH_PATHS=1 SWITCH_DELAY=0.5 SWITCH_SEED=11" "SWITCH_PATHS=1 SWITCH_DELAY=0.5 SWITCH_SEED=12"
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.4 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=0.5 SWITCH_BACKUP_LAG=0.3 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=2 SWITCH_DELAY=1 SWITCH_PATH_LOSS=0.12"
      "SWITCH_PATHS=2 SWITCH_DELAY=1 SWITCH_PATH_LOSS=0.03"
      "SWITCH_PATHS=1 SWITCH_DELAY=0.5 SWITCH_BACKUP_LAG=0.4 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=0.5 SWITCH_BACKUP_LAG=0.45 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=0.5 SWITCH_BACKUP_LAG=0.6 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.9 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_BACKUP_LAG=1.2 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.8 SWITCH_SEED=11"
      "SWITCH_PATHS=1 SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.8 SWITCH_SEED=12"
      "SWITCH_PATHS=1 SWITCH_DELAY=3 SWITCH_BACKUP_LAG=2.9 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=3 SWITCH_BACKUP_LAG=3.6 SWITCH_BACKUP_JITTER=0"
      "SWITCH_PATHS=1 SWITCH_DELAY=3 SWITCH_BACKUP_LAG=2.8 SWITCH_SEED=11"
      "SWITCH_PATHS=1 SWITCH_DELAY=3 SWITCH_BACKUP_LAG=2.8 SWITCH_SEED=12"
    )
    # The stream's clock across two paths, 4 minutes each, the main out 8 s
    # at 20 s: both steady at 0, 10 ms, 0.2 s and 1.2 s apart; either path
    # jittery (the main on time or 0.3 s late, the backup on time or 0.2 s
    # behind); both jittery; a third port of another stream; and one port
    # jittery, or lossy with jitter and every datagram twice (below).
    four="SWITCH_PATHS=1 SWITCH_OUTAGES=20:28 SWITCH_SECONDS=240"
    steady="SWITCH_BACKUP_JITTER=0"
    switches+=(
      "$four SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0 $steady" "$four SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.01 $steady"
      "$four SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.2 $steady" "$four SWITCH_DELAY=3 SWITCH_BACKUP_LAG=1.2 $steady"
      "$four SWITCH_DELAY=1 SWITCH_BACKUP_LAG=1.2 $steady"
    )
    for seed in 11 12; do
      switches+=(
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_MAIN_JITTER=0.1 SWITCH_BACKUP_LAG=0 $steady"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_MAIN_LAG=0.3 SWITCH_MAIN_JITTER=0.1 SWITCH_BACKUP_LAG=0 $steady"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=0.5 SWITCH_MAIN_LAG=0.3 SWITCH_MAIN_JITTER=0.1 SWITCH_BACKUP_LAG=0 $steady"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_MAIN_LAG=0.2 SWITCH_MAIN_JITTER=0.2 SWITCH_BACKUP_LAG=0 $steady"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_MAIN_JITTER=0.1 SWITCH_BACKUP_LAG=0.2 $steady"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_BACKUP_LAG=0.2 SWITCH_BACKUP_JITTER=0.2"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_MAIN_JITTER=0.2 SWITCH_BACKUP_LAG=0 SWITCH_BACKUP_JITTER=0.2"
        "$four SWITCH_SEED=$seed SWITCH_DELAY=1 SWITCH_THIRD=1 SWITCH_BACKUP_LAG=0.2 SWITCH_BACKUP_JITTER=0.2"
      )
    done
    switches+=("$four SWITCH_DELAY=1 SWITCH_THIRD=1 SWITCH_BACKUP_LAG=0.2 $steady")
    # delay loss jitter duplicates seed, 4 minutes, one port
    ports=("1 0 0.1 0 11" "1 0 0.1 0 12" "1 0.01 0.03 1 11" "1 0.01 0.03 1 12")
  elif [ "${1:-}" = stalls ]; then
    switches=()
    for stall in 1 2 3 5 8 10; do
      for ((run = 1; run <= ${2:-8}; ++run)); do
        switches+=("SWITCH_RUN=stall SWITCH_STALL=$stall SWITCH_DELAY=${3:-1}")
      done
    done
  elif [ "${2:-}" = short ]; then
    switches=(
      "SWITCH_RUN=clocks SWITCH_MAIN_PPM=50 SWITCH_BACKUP_PPM=-50 SWITCH_AT=30 SWITCH_SECONDS=85"
      "SWITCH_RUN=restart SWITCH_BEHIND=1 SWITCH_AT=16 SWITCH_SECONDS=6"
      "SWITCH_RUN=restart SWITCH_BEHIND=13.9 SWITCH_AT=16 SWITCH_SECONDS=6"
      "SWITCH_RUN=misses SWITCH_SECONDS=30"
      "SWITCH_RUN=stall SWITCH_STALL=3"
      "SWITCH_RUN=instep SWITCH_SHORT=1 SWITCH_DELAY=1"
      "SWITCH_RUN=instep SWITCH_SHORT=1 SWITCH_DELAY=14"
      "SWITCH_RUN=start SWITCH_DELAY=2" "SWITCH_RUN=start SWITCH_DELAY=2 SWITCH_MAIN_LATE=40"
    )
  else
    switches=(
      "SWITCH_RUN=clocks SWITCH_MAIN_PPM=50 SWITCH_BACKUP_PPM=-50"
      "SWITCH_RUN=clocks SWITCH_MAIN_PPM=0 SWITCH_BACKUP_PPM=100"
      "SWITCH_RUN=restart SWITCH_BEHIND=1" "SWITCH_RUN=restart SWITCH_BEHIND=4.4"
      "SWITCH_RUN=restart SWITCH_BEHIND=13.9" "SWITCH_RUN=restart SWITCH_BEHIND=15"
      "SWITCH_RUN=misses SWITCH_SECONDS=120 SWITCH_DELAY=1" "SWITCH_RUN=misses SWITCH_SECONDS=120 SWITCH_DELAY=3"
      "SWITCH_RUN=stall SWITCH_STALL=1" "SWITCH_RUN=stall SWITCH_STALL=3" "SWITCH_RUN=stall SWITCH_STALL=5"
      "SWITCH_RUN=stall SWITCH_STALL=3 SWITCH_DELAY=0.5" "SWITCH_RUN=stall SWITCH_STALL=3 SWITCH_DELAY=3"
      "SWITCH_RUN=instep SWITCH_DELAY=0.5" "SWITCH_RUN=instep SWITCH_DELAY=1"
      "SWITCH_RUN=instep SWITCH_DELAY=3" "SWITCH_RUN=instep SWITCH_DELAY=7" "SWITCH_RUN=instep SWITCH_DELAY=14"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_DELAY=0.5" "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_DELAY=1"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_DELAY=3" "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_DELAY=7"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_DELAY=14"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_BACKUP_PPM=100 SWITCH_LAST_OUT=65 SWITCH_SECONDS=165 SWITCH_DELAY=1"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_BACKUP_PPM=-100 SWITCH_LAST_OUT=65 SWITCH_SECONDS=165 SWITCH_DELAY=1"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_BACKUP_PPM=100 SWITCH_LAST_OUT=65 SWITCH_SECONDS=165 SWITCH_DELAY=3"
      "SWITCH_RUN=instep SWITCH_OTHER=1 SWITCH_BACKUP_PPM=-100 SWITCH_LAST_OUT=65 SWITCH_SECONDS=165 SWITCH_DELAY=3"
      "SWITCH_RUN=start SWITCH_DELAY=2" "SWITCH_RUN=start SWITCH_DELAY=2 SWITCH_MAIN_LATE=40"
      "SWITCH_RUN=start SWITCH_DELAY=2 SWITCH_MAIN_LATE=70"
    )
  fi
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  for c in "${switches[@]}"; do
    # shellcheck disable=SC2086 # the case is its settings, word by word
    env $c build/release/tests/app/app_loss_tests --gtest_also_run_disabled_tests \
      --gtest_filter='*DISABLED_SwitchRun' | grep -E '^SWITCH RUN|Failure' || echo "case failed to run: $c"
  done
  for c in "${ports[@]+"${ports[@]}"}"; do
    read -r delay loss jitter duplicates seed <<<"$c"
    LONG_RUN_SECONDS=240 LONG_RUN_DELAY=$delay LONG_RUN_LOSS=$loss LONG_RUN_JITTER=$jitter \
      LONG_RUN_DUPLICATES=$duplicates LONG_RUN_SEED=$seed \
      build/release/tests/app/app_loss_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_LongRun' |
      grep -E '^LONG RUN|Failure' || echo "case failed to run: $c"
  done
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

seconds=${1:-1800}
periods=${2:-"4096 1024"}

# delay ppm loss jitter duplicates recovery spread (0: a group's datagrams at
# once; 1: each data packet's when it is complete)
cases=(
  "0.5 0 0 0 0 1 0" "1 0 0 0 0 1 0" "3 0 0 0 0 1 0" "14 0 0 0 0 1 0"
  "1 50 0 0 0 1 0" "1 -50 0 0 0 1 0" "1 100 0 0 0 1 0" "1 -100 0 0 0 1 0"
  "3 100 0 0 0 1 0" "14 -100 0 0 0 1 0"
  "1 0 0.02 0 0 1 0" "1 0 0 0.15 0 1 0" "1 0 0 0 1 1 0" "1 0 0.02 0.15 1 1 0" "0.5 50 0.02 0.15 1 1 0"
  "1 0 0.01 0 0 0 0" "1 0 0.02 0 0 0 0" "1 0 0.05 0 0 0 0"
  "1 0 0 0 0 1 1" "14 0 0 0 0 1 1" "1 50 0 0 0 1 1" "3 -100 0 0 0 1 1"
  "1 0 0.02 0.15 1 1 1" "0.5 -50 0.02 0.15 1 1 1"
)
for frames in $periods; do
  for c in "${cases[@]}"; do
    read -r delay ppm loss jitter duplicates recovery spread <<<"$c"
    LONG_RUN_SECONDS=$seconds LONG_RUN_DELAY=$delay LONG_RUN_PPM=$ppm LONG_RUN_FRAMES=$frames \
      LONG_RUN_LOSS=$loss LONG_RUN_JITTER=$jitter LONG_RUN_DUPLICATES=$duplicates LONG_RUN_RECOVERY=$recovery \
      LONG_RUN_SPREAD=$spread \
      build/release/tests/app/app_loss_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_LongRun' |
      grep -E '^LONG RUN|Failure' || echo "case failed to run: $c at $frames frames"
  done
done
