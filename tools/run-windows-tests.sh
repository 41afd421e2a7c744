#!/usr/bin/env bash
# Runs the Windows build of the test suite under Wine against the .gau modules in dist/.
#   tools/run-windows-tests.sh [gtest options...]
# Environment: GAUGE_WINDOWS_BUILD (default build/windows), GAUGE_DIST_DIR (default dist).
# Wine runs in a prefix of its own inside the build folder, created on the first run,
# with no display. The output ends with GoogleTest's summary and then one line
#   windows: N passed, M failed
# The exit status is 0 only when every test ran and passed.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${GAUGE_WINDOWS_BUILD:-build/windows}"
dist="${GAUGE_DIST_DIR:-dist}"
exe="$build/tests/gauge_tests.exe"
fixtures="$build/tests/fixtures"
log="$build/tests/windows-tests.log"

stop() {
  echo "run-windows-tests: $1" >&2
  echo "windows: 0 passed, 1 failed"
  exit 1
}

[[ -f "$exe" ]] || stop "no test program $exe; build the windows preset first (make)"
[[ -d "$fixtures/sound_full" && -d "$fixtures/sound_without_terminate" && -d "$fixtures/sound_absent" ]] ||
  stop "the GaugeSound fixtures are missing from $fixtures"
compgen -G "$dist/*.gau" >/dev/null || stop "no .gau module in $dist/; run make first"
# The loader looks in the program's own folder first: a GaugeSound there would be found
# by every variant, the absent one included.
[[ ! -e "$build/tests/GaugeSound.dll" ]] || stop "$build/tests/GaugeSound.dll would shadow the fixtures"

source tools/wine-env.sh
wine_prepare "$PWD/$build/wine" || stop "wineboot could not create the prefix $WINEPREFIX"
# A program that faults where nothing handles it ends, rather than waiting
# for Wine's debugger.
wine_without_debugger || stop "could not turn Wine's debugger off in $WINEPREFIX"
# Memory read after it was freed faults at once, not only on a loaded machine.
wine_fill_freed_heap || stop "could not have the heap fill freed memory in $WINEPREFIX"
GAUGE_MODULE_DIR="$(windows_path "$PWD/$dist")" || stop "winepath cannot convert $PWD/$dist"
GAUGE_FIXTURE_DIR="$(windows_path "$PWD/$fixtures")" || stop "winepath cannot convert $PWD/$fixtures"
export GAUGE_MODULE_DIR GAUGE_FIXTURE_DIR

echo "running $exe under Wine: modules from $dist/ ($GAUGE_MODULE_DIR)"
set +e
wine "$exe" --gtest_color=no "$@" 2>&1 | tr -d '\r' | tee "$log"
status=${PIPESTATUS[0]}
GAUGE_SOAK_CYCLES=1000 wine "$build/tests/soak/gauge_soak.exe" --gtest_color=no 2>&1 | tr -d '\r' >"$build/tests/windows-soak.log" || { status=1; echo "run-windows-tests: the lifecycle soak failed, see $build/tests/windows-soak.log" >&2; }
set -e
wineserver -w

summary_count() {  # the N of GoogleTest's "[  PASSED  ] N test(s)." or "[  FAILED  ] N test(s), ..."
  sed -n "s/^\[  $1  \] \([0-9][0-9]*\) tests\{0,1\}[.,].*/\1/p" "$log" | tail -n 1
}
passed="$(summary_count PASSED)"
failed="$(summary_count FAILED)"
if ! grep -q '^\[==========\] [0-9][0-9]* tests\{0,1\} from .* ran\.' "$log"; then
  # The program stopped before its summary: count what finished, and the stop as a failure.
  passed="$(grep -c '^\[       OK \]' "$log" || true)"
  failed="$(( $(grep -c '^\[  FAILED  \]' "$log" || true) + 1 ))"
  echo "run-windows-tests: the test program stopped before its summary (exit status $status)" >&2
fi
passed="${passed:-0}"
failed="${failed:-0}"
if [[ $status -ne 0 && $failed -eq 0 ]]; then
  failed=1
  echo "run-windows-tests: the test program exited with status $status" >&2
fi
[[ $passed -gt 0 || $failed -gt 0 ]] || { failed=1; echo "run-windows-tests: no test ran" >&2; }

echo "windows: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
