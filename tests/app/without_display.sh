#!/bin/sh
# The program without a display, or with one that does not answer: one line
# and exit 1, not Qt's abort; --help
# and --version still work; a bad settings file is refused; an unknown simulator profile lists the valid ones.
program="$1"
fail() { echo "FAIL: $*"; exit 1; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --simulate 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "no display: exit $code, expected 1: $out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "no display: more than one line: $out"
case "$out" in
  *"no display found"*"--help works without one"*) ;;
  *) fail "no display: unexpected text: $out" ;;
esac

# A display named that nothing serves (a stale DISPLAY after ssh, a stopped
# Xvfb) is the same: one line naming it, not Qt's abort.
out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:1729 "$program" --simulate 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "unreachable display: exit $code, expected 1: $out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "unreachable display: more than one line: $out"
case "$out" in
  *"cannot reach the display DISPLAY=:1729 ("*"--help works without one"*) ;;
  *) fail "unreachable display: unexpected text: $out" ;;
esac

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "--help: exit $code: $out"
case "$out" in
  *"default: "*"stays awake once woken"*"kwp2000: "*"asleep after P3 max 5000 ms"*) ;;
  *) fail "--help does not give each profile's times: $out" ;;
esac

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "--version: exit $code: $out"
case "$out" in
  "kline-tester "[0-9]*) ;;
  *) fail "--version does not print the version: $out" ;;
esac

# A settings file that does not read whole is refused before anything else,
# with its line and the reason.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'kline-tester settings 1\nport = 2\nchecksum = maybe\n' > "$dir/bad.settings"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --simulate --settings="$dir/bad.settings" 2>&1)
code=$?
[ "$code" -eq 2 ] || fail "bad settings: exit $code, expected 2: $out"
case "$out" in
  *"--settings: $dir/bad.settings: line 3: checksum must be on or off, not 'maybe'") ;;
  *) fail "bad settings: unexpected text: $out" ;;
esac
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --simulate --settings="$dir/none" 2>&1)
code=$?
[ "$code" -eq 2 ] || fail "missing settings: exit $code, expected 2: $out"
case "$out" in
  *"--settings: cannot open $dir/none: "*) ;;
  *) fail "missing settings: unexpected text: $out" ;;
esac

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --simulate=kwp 2>&1)
code=$?
[ "$code" -eq 2 ] || fail "unknown profile: exit $code: $out"
case "$out" in
  *"no simulated ECU profile 'kwp'; the profiles are default, iso9141, iso9141-strict, kwp2000, kwp2000-strict"*) ;;
  *) fail "unknown profile: unexpected text: $out" ;;
esac
echo "ok"
