# Sourced by the scripts that run Windows programs under Wine
# (tools/run-windows-tests.sh, bench/windows/run.sh, tools/gau-check,
# tools/gauge-panel-wine, tools/gauge-preview-wine).
#   wine_prepare PREFIX  Wine in a prefix of its own, the folder PREFIX, created
#                        on first use, without a display; fails if it cannot be made
#   wine_without_debugger
#                        no debugger in the prefix wine_prepare chose: a program
#                        that faults where nothing handles it ends at once
#   wine_fill_freed_heap
#                        every program in that prefix has the heap fill what is
#                        freed (the Session Manager's GlobalFlag 0x20), so that
#                        code reading memory after it was freed faults at once
#                        rather than under load; for the test suite's prefix
#   wine_detached_session
#                        when no Wine session runs in that prefix, starts its
#                        server and services with their output to /dev/null, so
#                        that they do not hold the caller's pipes open after
#                        the program ends (they live on about 3 s)
#   wine_program_ready NAME EXE PREFIX
#                        what the wrappers of our Windows programs (tools/gau-check,
#                        tools/gauge-panel-wine, tools/gauge-preview-wine) do before
#                        they run EXE: it and Wine must be there; the prefix is
#                        prepared (saying so on the first run), without a debugger
#                        and with a detached session. Otherwise one line
#                        "NAME: ..." on standard error and exit 2
#   wine_command_fits NAME EXE ARG...
#                        one line "NAME: ..." on standard error and exit 2 when
#                        EXE and its ARGs make a command line longer than Windows
#                        starts a program with (32,766 characters and a closing
#                        NUL, as Wine writes and Windows counts them), which Wine
#                        refuses with exit status 1 and no word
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

aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'

wine_without_debugger() {
  grep -q '^"Debugger"=""' "$WINEPREFIX/system.reg" 2>/dev/null && return 0
  wine reg add "$aedebug" /v Debugger /t REG_SZ /d "" /f </dev/null >/dev/null 2>&1 || return 1
  wineserver -w  # the registry is written out
}

session_manager='HKLM\System\CurrentControlSet\Control\Session Manager'

wine_fill_freed_heap() {
  grep -q '^"GlobalFlag"=dword:00000020' "$WINEPREFIX/system.reg" 2>/dev/null && return 0
  wine reg add "$session_manager" /v GlobalFlag /t REG_DWORD /d 0x20 /f </dev/null >/dev/null 2>&1 || return 1
  wineserver -w
}

wine_detached_session() {
  # wineserver starts (and exits 0) only when none runs for the prefix.
  if wineserver </dev/null >/dev/null 2>&1; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  fi
}

wine_program_ready() {
  local name="$1" exe="$2" prefix="$3" why=""
  if [[ ! -f "$exe" ]]; then
    why="no $exe; build it with make"
  elif ! command -v wine >/dev/null; then
    why="wine is not installed (tools/deps.sh windows installs it)"
  else
    [[ -f "$prefix/system.reg" ]] || echo "$name: preparing Wine in $prefix (the first run only: about 20 s)" >&2
    if ! wine_prepare "$prefix" 2>/dev/null; then
      why="wineboot could not create the Wine prefix $prefix"
    elif ! wine_without_debugger; then
      why="could not turn Wine's debugger off in $prefix"
    fi
  fi
  if [[ -n "$why" ]]; then
    echo "$name: $why" >&2
    exit 2
  fi
  wine_detached_session
}

wine_command_fits() {
  local name="$1" length
  shift
  # The command line as Wine hands it to Windows: the program in quotes as
  # "Z:\...", then each argument after a space. One that is empty or holds a
  # space or a tab goes in quotes; a quote in one is written \", the
  # backslashes just before it doubled, as are those before a closing quote.
  # Windows counts UTF-16 units: a character past U+FFFF is two.
  length="$(perl -e '
    my $program = shift;
    utf8::decode($program);
    my $length = length($program) + 4 + ($program =~ tr/\x{10000}-\x{10FFFF}//);
    for my $arg (@ARGV) {
      utf8::decode($arg);
      my $quoted = $arg eq "" || $arg =~ /[ \t]/;
      $arg =~ s/(\\*)"/$1$1\\"/g;
      if ($quoted) { $arg =~ s/(\\*)\z/$1$1/; $arg = "\"$arg\"" }
      $length += 1 + length($arg) + ($arg =~ tr/\x{10000}-\x{10FFFF}//);
    }
    print $length;' -- "$@")"
  if (( length > 32766 )); then
    echo "$name: the command line is $length characters, more than the 32766 Windows starts a program with; give fewer or shorter arguments (a folder stands for its modules)" >&2
    exit 2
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

