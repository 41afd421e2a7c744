# Sourced by the scripts that run Windows programs under Wine
# (tools/run-windows-tests.sh, bench/windows/run.sh, tools/gau-check,
# tools/gauge-panel-wine, tools/gauge-preview-wine).
#   wine_prepare PREFIX  Wine in a prefix of its own, the folder PREFIX, created
#                        on first use, without a display; fails if it cannot be made
#   windows_path PATH    prints the Windows form of PATH; fails if Wine cannot say
#   z_drive_path [-m] PATH
#                        prints PATH as Wine's drive Z: (the root of the file
#                        system) names it, Z:\home\..., without starting Wine;
#                        PATH's folder must exist, or with -m nothing of it
#                        need exist (a file a program is to write)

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

z_drive_path() {
  local full
  if [[ "$1" == -m ]]; then
    full="$(realpath -m -- "$2")" || return 1
  else
    full="$(realpath -- "$1")" || return 1
  fi
  printf 'Z:%s' "${full//\//\\}"
}

