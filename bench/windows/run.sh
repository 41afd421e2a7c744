#!/usr/bin/env bash
# The gauge service handler's draw under Wine: every .gau module in dist/
# against the plain C switch of bench/plain_switch.c (make bench).
# Environment: GAUGE_WINDOWS_BUILD (default build/windows), GAUGE_DIST_DIR (default dist).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${GAUGE_WINDOWS_BUILD:-build/windows}"
dist="${GAUGE_DIST_DIR:-dist}"
bench="$build/bench/windows"

stop() {
  echo "bench/windows/run.sh: $1" >&2
  exit 1
}
[[ -f "$bench/gauge_service_bench.exe" && -f "$bench/plain_switch.dll" ]] ||
  stop "no $bench/gauge_service_bench.exe; build it first: cmake --build --preset windows --target gauge_service_bench"
compgen -G "$dist/*.gau" >/dev/null || stop "no .gau module in $dist/; run make first"

source tools/wine-env.sh
wine_prepare "$PWD/$build/wine" || stop "wineboot could not create the prefix $WINEPREFIX"
modules=()
for module in "$dist"/*.gau; do
  path="$(windows_path "$PWD/$module")" || stop "winepath cannot convert $PWD/$module"
  modules+=("$path")
done
plain="$(windows_path "$PWD/$bench/plain_switch.dll")" || stop "winepath cannot convert $PWD/$bench/plain_switch.dll"
wine "$bench/gauge_service_bench.exe" "$plain" "${modules[@]}" 2>&1 | tr -d '\r'
wineserver -w
