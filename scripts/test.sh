#!/usr/bin/env bash
# Builds the encoder and runs the whole test suite twice: in the normal build (GCC) and in a build with
# AddressSanitizer + UndefinedBehaviorSanitizer (clang where it is installed, so the whole tree is
# also compiled by a second compiler with warnings as errors, and the libFuzzer targets are built and
# run for a bounded time); then, under ThreadSanitizer, the tests of the threaded layers, the pipeline,
# the shell and the remote control, and the program under restarts. Fails on any build or
# test failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# Optimised, with line tables only (-g1): enough for the sanitizers' and debuggers' backtraces, and a
# third quicker to compile and link than full debug information on a small machine.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
build() {  # build <dir> <extra cmake args...> (later arguments override the flags above)
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
# The window tests (label gui) get an X server of their own through xvfb-run; the others do not
# need one. Leaks inside the X and font libraries are suppressed (tests/lsan.supp), nothing else.
run() {
  local dir=$1
  echo "== tests in $dir"
  ( cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE gui )
  ( cd "$dir" && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure --timeout 600 -L gui )
}
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

# The normal build is the Release configuration users measure speed with, so that its
# warnings are errors here too.
build build/release -DCMAKE_BUILD_TYPE=Release
run build/release
# The sanitizer build; with clang it also holds the fuzz targets, whose bounded runs (label slow,
# names fuzz.*) are part of its suite.
(
  if command -v clang++ >/dev/null; then export CC=clang CXX=clang++; fi
  build build/sanitize -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF
)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build/sanitize

# ThreadSanitizer: the test programs of the threaded layers (platform, core, transport) and of the
# pipeline, the shell and the remote control, and the program itself, in a build of their own that
# compiles only what they need; the program runs under restarts driven from its command port (about a
# minute, app.ProgramUnderRestarts.RestartsFromTheCommandPort...). Nothing is left out;
# tests/tsan.supp lists the one report that a test provokes on purpose.
tsan_programs="test_platform_unit test_platform_e2e test_core_unit test_core_e2e test_transport_unit test_transport_e2e
  test_pipeline_unit test_pipeline_e2e test_shell_unit test_shell_e2e test_remote_unit test_remote_e2e
  qmencoder zprdecode test_app_e2e"
cmake -S . -B build/tsan -G Ninja "${flags[@]}" -DQM_TSAN=ON -DQM_BUILD_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build/tsan -j "$jobs" --target $tsan_programs
echo "== tests in build/tsan (ThreadSanitizer)"
( cd build/tsan && TSAN_OPTIONS="suppressions=$PWD/../../tests/tsan.supp" \
    ctest --output-on-failure -j "$jobs" --timeout 900 -LE gui \
      -R '^(platform|core|transport|pipeline|shell|remote)\.|^app\.ProgramUnderRestarts\.(RestartsFromTheCommandPort|AFrontPanelPressesKeys)' )
