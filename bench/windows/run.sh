#!/usr/bin/env bash
# The Windows benchmarks under Wine (make bench):
#   bench/windows/run.sh [service]         the gauge service handler's draw: every .gau
#                                          module in dist/ against the plain C switch of
#                                          bench/plain_switch.c
#   bench/windows/run.sh panel [OPTION...] one frame of the Windows gauge-panel's panels
#                                          (default, large) on the .gau modules in dist/
#                                          (bench/panel_bench.cpp; Google Benchmark's
#                                          options, --benchmark_format=json among them)
# Environment: GAUGE_WINDOWS_BUILD (default build/windows), GAUGE_DIST_DIR (default dist),
# each relative to the source tree or absolute.
set -euo pipefail
cd "$(dirname "$0")/../.."

absolute() {
  case "$1" in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac
}
build="$(absolute "${GAUGE_WINDOWS_BUILD:-build/windows}")"
dist="$(absolute "${GAUGE_DIST_DIR:-dist}")"
bench="$build/bench/windows"
what="${1:-service}"
[[ $# -eq 0 ]] || shift

stop() {
  echo "bench/windows/run.sh: $1" >&2
  exit 1
}
case "$what" in
  service) program=gauge_service_bench ;;
  panel) program=panel_bench ;;
  *) echo "bench/windows/run.sh: $what: neither service nor panel" >&2; exit 2 ;;
esac
[[ -f "$bench/$program.exe" ]] ||
  stop "no $bench/$program.exe; build it first: cmake --build --preset windows --target $program"
compgen -G "$dist/*.gau" >/dev/null || stop "no .gau module in $dist/; run make first"

source tools/wine-env.sh
wine_prepare "$build/wine" || stop "wineboot could not create the prefix $WINEPREFIX"
# A program that faults where nothing handles it ends, rather than waiting
# for Wine's debugger.
wine_without_debugger || stop "could not turn Wine's debugger off in $WINEPREFIX"
if [[ "$what" == panel ]]; then
  fixtures="$build/tests/fixtures"
  [[ -d "$fixtures/sound_full" ]] || stop "the GaugeSound fixture is missing from $fixtures"
  GAUGE_MODULE_DIR="$(windows_path "$dist")" || stop "winepath cannot convert $dist"
  GAUGE_FIXTURE_DIR="$(windows_path "$fixtures")" || stop "winepath cannot convert $fixtures"
  export GAUGE_MODULE_DIR GAUGE_FIXTURE_DIR
  set +e
  wine "$bench/$program.exe" "$@" 2>&1 | tr -d '\r'
  status=${PIPESTATUS[0]}
  set -e
  wineserver -w
  exit "$status"
fi
[[ -f "$bench/plain_switch.dll" ]] || stop "no $bench/plain_switch.dll; build gauge_service_bench first"
modules=()
for module in "$dist"/*.gau; do
  path="$(windows_path "$module")" || stop "winepath cannot convert $module"
  modules+=("$path")
done
plain="$(windows_path "$bench/plain_switch.dll")" || stop "winepath cannot convert $bench/plain_switch.dll"
wine "$bench/gauge_service_bench.exe" "$plain" "${modules[@]}" 2>&1 | tr -d '\r'
wineserver -w
