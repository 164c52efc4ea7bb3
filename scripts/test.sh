#!/usr/bin/env bash
# Builds the encoder and runs its test suite in three stages, and fails on any build or test failure:
#
#   1. Release (GCC, warnings as errors; the whole tree, benchmarks included, so that they compile):
#      every test - unit, slow, e2e (loopback, thread, process and program tests) and gui. This is the
#      one stage for the real-time tests (label realtime: rates, deadlines and latencies measured
#      against the clock, e.g. transport pacing, the command server's deadlines, the program's fixed
#      rate links), since only an optimised build without instrumentation holds them to their real
#      limits; they run one at a time (RUN_SERIAL, tests/test_lanes.cmake).
#   2. AddressSanitizer + UndefinedBehaviorSanitizer (clang where it is installed, so the whole tree is
#      also compiled by a second compiler with warnings as errors; no benchmarks): the unit, slow (the
#      libFuzzer targets' bounded runs, fuzz.*, included) and gui tests, and every e2e test that is
#      not real-time (the loopback, process, pseudo-terminal and program tests that wait for their
#      events). The real-time tests are left to stage 1 (and, for the threaded layers, stage 3): the
#      sanitizer build runs them in their shortened form with no deadline held (run_length.h), so
#      here they would prove only what stage 3 or the event-waiting tests of the same code prove.
#      Built at -O1 without debug information (see below).
#   3. ThreadSanitizer (its own build of only the programs it runs): the unit tests and the tests that
#      wait for their events (not the real-time ones, left to stage 1) of the threaded layers
#      (platform, core, transport), the pipeline, the shell and the remote control (the sliced refresh
#      grid at 720x480 only: its 1920x1088 cases drive the same slice threads over pictures five times
#      the size, a quarter of the stage's processor time here; stages 1 and 2 run them), and the program
#      under restarts driven from its command port and its front panel (about a minute each,
#      app.ProgramUnderRestarts.RestartsFromTheCommandPort...). tests/tsan.supp lists the one report
#      that a test provokes on purpose. The codec's processor-specific kernels are built there without
#      its instrumentation (CMakeLists.txt says why).
#
# The order: the Release build of the programs that hold the real-time tests; those tests (one at a
# time, no other test beside them), with the rest of the Release tree (the other test programs and the
# benchmarks), then the sanitizer build and then the ThreadSanitizer build running behind them in the
# idle scheduling class; the Release stage's other tests once the rest of its tree is built (the
# later builds still behind them); the sanitizer tests (the ThreadSanitizer build still behind them if
# it has not ended); the ThreadSanitizer tests. Unit tests run in every stage that builds them. Each step's
# time is printed at the end, with the time of the whole command.
#
# QM_TEST_STAGES names the stages to run (default "release sanitize tsan", all three), e.g. to time one
# stage on its own: QM_TEST_STAGES=tsan bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
stages=" ${QM_TEST_STAGES:-release sanitize tsan} "
for s in $stages; do
  case $s in release | sanitize | tsan) ;; *) echo "QM_TEST_STAGES: no stage called '$s' (release, sanitize, tsan)" >&2; exit 2 ;; esac
done
stage() { [[ $stages == *" $1 "* ]]; }
bash scripts/setup.sh

# What the tests need of the machine beyond its packages, said at the start when it is missing (the
# tests would otherwise fail or be skipped one by one, long after):
#   - the loopback interface up with 127.0.0.1 (a fresh network namespace has it down): every
#     loopback, command-port and program test talks over it; without it the command stops here;
#   - the right to make network namespaces (root): the tests that give the program a network of its
#     own make one with a veth interface address in it (MPUDP sends over the machine's interface
#     addresses, never the loopback one, so it has no path without one; the IP configuration dialog
#     and the adapter records change and read addresses); without the right they are skipped, each
#     saying why.
# The plain UDP/TCP program tests stream to a decoder on loopback and need no other address.
if ! ip -4 -o addr show dev lo 2>/dev/null | grep -q 'inet 127\.0\.0\.1/' ||
   ! ip -o link show dev lo 2>/dev/null | grep -q '[<,]UP[,>]'; then
  echo "test.sh: the loopback interface is down or has no 127.0.0.1 (ip link set lo up): the loopback," \
       "command-port and program tests cannot run" >&2
  exit 2
fi
if ! unshare --net true 2>/dev/null; then
  echo "test.sh: no network namespace can be made here (it takes root): the tests that give the program" \
       "a network of its own (MPUDP over an interface address, the IP configuration dialog, the adapter" \
       "records) will be skipped" >&2
fi

jobs=$(nproc)
# Optimised, with line tables only (-g1): enough for the sanitizers' and debuggers' backtraces, and a
# third quicker to compile and link than full debug information on a small machine.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# Step times: "<what> <seconds>" lines, printed at the end (also when a step fails), with the time
# the whole command took (builds that ran beside tests overlap it).
stage_times=()
started=$SECONDS
timed() {  # timed <what> <command...>
  local what=$1 start=$SECONDS status=0; shift
  "$@" || status=$?
  stage_times+=("$what $((SECONDS - start))")
  return $status
}
report_times() {
  local line elapsed=$((SECONDS - started))
  [ -z "${behind_pid:-}" ] || kill -- -"$behind_pid" 2>/dev/null || true
  [ -z "${behind_dir:-}" ] || rm -rf "$behind_dir"
  echo "== step times"
  for line in "${stage_times[@]}"; do
    printf '   %-44s %5ds (%dm%02ds)\n' "${line% *}" "${line##* }" $((${line##* } / 60)) $((${line##* } % 60))
  done
  printf '   %-44s %5ds (%dm%02ds)\n' "whole command" "$elapsed" $((elapsed / 60)) $((elapsed % 60))
}
trap report_times EXIT

# The later stages' builds run behind the earlier stages' tests, one after another, in the idle
# scheduling class and at the lowest priority: the tests wait for their events or the clock much of
# the time (the real-time tests run one at a time, the window tests run one at a time), and the builds
# take the processor time they leave. A test's thread that wakes takes the processor from the build at
# once, so the real-time tests keep their deadlines with a build behind them. The ThreadSanitizer
# build starts as soon as the sanitizer build ends (behind the Release stage's last tests, or the
# sanitizer stage's), so no processor time the tests leave goes unused. A build's output is shown when
# it fails.
behind_pid=""
behind_dir=""
behind_count=0
build_behind() {  # build_behind <what> <function> [<what> <function>]...: starts the builds in the background
  local i=0 args=("$@")
  behind_dir=$(mktemp -d) behind_count=$(($# / 2))
  behind_names=() behind_starts=()
  while [ $i -lt $# ]; do behind_names+=("${args[$i]}"); i=$((i + 2)); done
  # In a process group of its own (job control on for the start), so that the whole chain can be
  # stopped when the command ends early. Each step notes when it started and ended and how (the
  # subshell's SECONDS counts on from this shell's), which the step times show beside the wait for it.
  set -m
  ( renice -n 19 -p "$BASHPID" >/dev/null; chrt --idle -p 0 "$BASHPID" 2>/dev/null || true
    step=0
    while [ $# -gt 0 ]; do
      echo "$SECONDS" >"$behind_dir/$step.start"
      status=0; "$2" >"$behind_dir/$step.log" 2>&1 || status=$?
      echo "$SECONDS $status" >"$behind_dir/$step.done"
      [ $status -eq 0 ] || exit $status
      shift 2; step=$((step + 1))
    done ) &
  behind_pid=$!
  behind_next=0
  set +m
}
join_behind() {  # waits for the next build of the chain started by build_behind; fails as it did
  local step=$behind_next joined=$SECONDS done_at status started
  [ -n "$behind_pid" ] && [ "$step" -lt "$behind_count" ] || return 0
  behind_next=$((step + 1))
  while [ ! -s "$behind_dir/$step.done" ] && kill -0 "$behind_pid" 2>/dev/null; do sleep 1; done
  if [ -s "$behind_dir/$step.done" ]; then read -r done_at status <"$behind_dir/$step.done"
  else done_at=$SECONDS status=1; fi
  started=$(cat "$behind_dir/$step.start" 2>/dev/null || echo "$done_at")
  stage_times+=("${behind_names[$step]} $((done_at - started))")
  stage_times+=("  waited for it after the tests $((SECONDS - joined))")
  if [ "$status" -ne 0 ]; then
    cat "$behind_dir/$step.log" 2>/dev/null; echo "== ${behind_names[$step]} failed" >&2
  fi
  if [ "$behind_next" -ge "$behind_count" ]; then wait "$behind_pid" 2>/dev/null || true; behind_pid=""; rm -rf "$behind_dir"; fi
  return "$status"
}

configure() {  # configure <dir> <extra cmake args...> (later arguments override the flags above)
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" "$@" >/dev/null
}
# The window tests (label gui) get an X server of their own through xvfb-run; the others do not
# need one. They run one at a time (they share that server), beside the other tests rather than after
# them: they wait for the window's events most of the time, and one at a time after the others they
# left a processor idle for minutes. Their output follows the others'. Leaks inside the X and font
# libraries are suppressed (tests/lsan.supp), nothing else.
# (timed runs its command where set -e does not apply: each failure is kept explicitly.)
run() {  # run <dir> <ctest label exclusion for the tests without a window>
  local dir=$1 exclude=$2 status=0 windows
  echo "== tests in $dir"
  ( cd "$dir" && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure --timeout 600 -L gui ) \
    >"$dir/window_tests.log" 2>&1 &
  windows=$!
  ( cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE "$exclude" ) || status=$?
  wait "$windows" || status=$?
  echo "== window tests in $dir"
  cat "$dir/window_tests.log"
  return $status
}
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

# 1. The normal build is the Release configuration users measure speed with, so that its warnings
# are errors here too. The real-time tests wait on the clock and leave the processors mostly idle, so
# only the programs that hold them (and, through their dependencies, the encoder and the tools they
# run) are built before them; the rest of the tree, a little over half of its compile time, builds
# behind them. A real-time test in a program not listed here would not be built in time: the count
# of real-time tests is checked once the whole tree is built, and the command fails if it grew.
realtime_programs="test_app_e2e test_capture_e2e test_core_e2e test_pipeline_e2e test_platform_e2e
  test_presets_e2e test_remote_e2e test_transport_e2e"
realtime_count() { ( cd build/release && ctest -N -L '^realtime$' | sed -n 's/^Total Tests: //p' ); }
realtime_tests() {  # the real-time tests, one at a time, no other test beside them
  echo "== real-time tests in build/release, one at a time"
  realtime_ran=$(realtime_count)
  ( cd build/release && ctest --output-on-failure --timeout 600 -L '^realtime$' )
}
realtime_all_ran() {  # after the whole Release tree is built: every real-time test was among those run
  local all
  all=$(realtime_count)
  if [ "$all" != "$realtime_ran" ]; then
    echo "test.sh: the Release tree holds $all real-time tests, of which $realtime_ran were built before" \
         "the real-time step: add the programs that hold the others to realtime_programs" >&2
    return 1
  fi
}
release_rest_build() { cmake --build build/release -j "$jobs"; }

# 2. The sanitizer build; with clang it also holds the fuzz targets, whose bounded runs (label slow,
# names fuzz.*) are part of its suite. It is built at -O1 without debug information: the sanitizers
# instrument every memory access and checked operation at any optimisation level (-O1 is the level
# their own documentation asks for), a report still names the function of every frame from the
# symbol table, and the tree compiles markedly quicker than at -O2 -g1 on a small machine (the figures
# are in the README's test section). The test sources are compiled at -O0 there (tests/CMakeLists.txt
# says why). For a report's source lines, rebuild the failing program with -g1.
sanitize_build() {
  (
    if command -v clang++ >/dev/null; then export CC=clang CXX=clang++; fi
    configure build/sanitize -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
  ) && cmake --build build/sanitize -j "$jobs"
}

# 3. ThreadSanitizer: the test programs of the threaded layers (platform, core, transport) and of the
# pipeline, the shell and the remote control, and the program itself, in a build of their own that
# compiles only what they need: their unit tests and every test of theirs that waits for its events,
# which drive the same threads. Their real-time tests (label realtime) are left to stage 1, where
# their deadlines are held; here they would run slowed several times over with no deadline held.
tsan_programs="test_platform_unit test_platform_e2e test_core_unit test_core_e2e test_transport_unit test_transport_e2e
  test_pipeline_unit test_pipeline_e2e test_shell_unit test_shell_e2e test_remote_unit test_remote_e2e
  qmencoder zprdecode test_app_restarts"
tsan_build() {
  # shellcheck disable=SC2086
  configure build/tsan -DQM_TSAN=ON -DQM_BUILD_BENCH=OFF && cmake --build build/tsan -j "$jobs" --target $tsan_programs
}
tsan_tests() {
  echo "== tests in build/tsan (ThreadSanitizer)"
  ( cd build/tsan && TSAN_OPTIONS="suppressions=$PWD/../../tests/tsan.supp" \
      ctest --output-on-failure -j "$jobs" --timeout 900 -LE '^(gui|realtime)$' \
        -R '^(platform|core|transport|pipeline|shell|remote)\.|^app\.ProgramUnderRestarts\.(RestartsFromTheCommandPort|AFrontPanelPressesKeys)' \
        -E '^pipeline\.Grid/SlicedRefreshGrid\..*/1920x1088' )
}
sanitize_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run build/sanitize '^(gui|realtime)$'
}

# The order: the Release build of the real-time tests' programs; those tests, then the Release stage's
# other tests, with the rest of the Release tree and the later stages' builds behind them (and behind
# the sanitizer tests); each stage's tests once its build is done.
behind=()
if stage release; then behind+=("release build of the rest, behind the tests" release_rest_build); fi
if stage sanitize; then behind+=("sanitize build, behind the tests" sanitize_build); fi
if stage tsan; then behind+=("tsan build, behind the tests" tsan_build); fi
if stage release; then
  configure build/release -DCMAKE_BUILD_TYPE=Release
  # shellcheck disable=SC2086
  timed "release build for the real-time tests" cmake --build build/release -j "$jobs" --target $realtime_programs
  build_behind "${behind[@]}"
  timed "release real-time tests" realtime_tests
  join_behind
  realtime_all_ran
  timed "release tests" run build/release '^(gui|realtime)$'
elif [ ${#behind[@]} -gt 0 ]; then
  # Without the Release stage the first build has no tests to run behind: it is waited for at once.
  build_behind "${behind[@]}"
fi
if stage sanitize; then
  join_behind
  timed "sanitize tests" sanitize_tests
fi
if stage tsan; then
  join_behind
  timed "tsan tests" tsan_tests
fi
