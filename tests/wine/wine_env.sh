# Wine for the Windows tests, sourced by scripts/windows. Bash.
#
# Every run gets a fresh prefix. Wine maps COM numbers to the machine's real
# serial ports by default (/dev/ttyS*, USB and ACM adapters), each to the
# first number that the prefix's own map leaves free. So the prefix maps every
# number from 1 to KLINE_WINE_GUARDED_PORTS itself before any program of ours
# runs: the numbers a test uses to pseudo-terminals that the test made, every
# other one to a path that does not exist. The machine's ports then land above
# that range, where nothing of ours goes: the links Wine made are checked, and
# nothing runs if a number in the range differs from the map or a test asks
# for a number outside it.
#
#   wine_start PORTS...   PORTS: "COM5=/dev/pts/3" ...; sets WINEPREFIX
#   wine_run EXE ARGS...  runs a program in it
#   wine_stop             ends the prefix's wineserver, removes the prefix

KLINE_WINE=/usr/lib/wine/wine64
KLINE_WINESERVER=/usr/lib/wine/wineserver
KLINE_WINE_UNMAPPED=/nonexistent/kline-tester-unmapped-port
KLINE_WINE_GUARDED_PORTS=32

wine_start() {
  WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/kline-wine.XXXXXX")"
  export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko installer dialogs in a prefix that lives for one run.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The MinGW runtime DLLs for the test programs (the packed program carries
  # its own).
  local gcc_dir
  gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  export WINEPATH="Z:${gcc_dir//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"

  declare -A mapped=()
  local entry name n
  for entry in "$@"; do
    name="${entry%%=*}"
    n="${name#COM}"
    if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ] || [ "$n" -gt "$KLINE_WINE_GUARDED_PORTS" ]; then
      echo "wine_start: $name is not a COM number from 1 to $KLINE_WINE_GUARDED_PORTS." >&2
      return 1
    fi
    mapped["$name"]="${entry#*=}"
  done
  local reg="$WINEPREFIX/kline-ports.reg"
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in $(seq 1 "$KLINE_WINE_GUARDED_PORTS"); do
      name="COM$n"
      printf '"%s"="%s"\r\n' "$name" "${mapped[$name]:-$KLINE_WINE_UNMAPPED}"
    done
  } >"$reg"

  "$KLINE_WINE" wineboot -i >/dev/null 2>&1
  # Wine's own faces (fonts-wine: Tahoma, MS Sans Serif), which a Windows
  # system has and the window's layout is made for: Debian's loader without
  # the wine wrapper does not look in their folder, so the prefix gets them.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  "$KLINE_WINE" regedit /S 'Z:'"${reg//\//\\}" >/dev/null 2>&1
  # Wine links the ports when it starts: restart it with the map in place.
  "$KLINE_WINESERVER" -k 2>/dev/null || true
  "$KLINE_WINESERVER" -w 2>/dev/null || true
  "$KLINE_WINE" cmd /c exit >/dev/null 2>&1 || true

  local link target want bad=0
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$link" ] || continue
    name="$(basename "$link" | tr '[:lower:]' '[:upper:]')"
    n="${name#COM}"
    [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -le "$KLINE_WINE_GUARDED_PORTS" ] || continue
    target="$(readlink "$link")"
    want="${mapped[$name]:-$KLINE_WINE_UNMAPPED}"
    if [ "$target" != "$want" ]; then
      echo "Wine maps $name to $target, not $want: not running anything in this prefix." >&2
      bad=1
    fi
  done
  for name in "${!mapped[@]}"; do
    link="$WINEPREFIX/dosdevices/$(echo "$name" | tr '[:upper:]' '[:lower:]')"
    if [ "$(readlink "$link" 2>/dev/null)" != "${mapped[$name]}" ]; then
      echo "Wine did not map $name to ${mapped[$name]}." >&2
      bad=1
    fi
  done
  if [ "$bad" -ne 0 ]; then
    wine_stop
    return 1
  fi
  touch "$WINEPREFIX/.kline-tester-prefix"
}

wine_run() {
  if [ ! -f "${WINEPREFIX:-/nonexistent}/.kline-tester-prefix" ]; then
    echo "wine_run: no prefix of ours (wine_start first)." >&2
    return 1
  fi
  "$KLINE_WINE" "$@"
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$KLINE_WINESERVER" -k 2>/dev/null || true
  "$KLINE_WINESERVER" -w 2>/dev/null || true
  case "$WINEPREFIX" in
    */kline-wine.*) rm -rf "$WINEPREFIX" ;;
  esac
  unset WINEPREFIX
}
