# Sourced by the scripts that run Windows programs under Wine
# (tools/run-windows-tests.sh, bench/windows/run.sh, tools/gau-check).
#   wine_prepare PREFIX  Wine in a prefix of its own, the folder PREFIX, created
#                        on first use, without a display; fails if it cannot be made
#   windows_path PATH    prints the Windows form of PATH; fails if Wine cannot say

wine_prepare() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  export WINEARCH=win32
  unset DISPLAY WAYLAND_DISPLAY
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "creating the Wine prefix $WINEPREFIX" >&2
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || return 1
    wineserver -w
  fi
}

windows_path() {
  local path
  path="$(winepath -w "$1" 2>/dev/null)" || return 1
  [[ -n "$path" ]] || return 1
  printf '%s' "$path"
}
