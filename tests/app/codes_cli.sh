#!/bin/sh
# kline-tester --read-codes, --clear-codes and --identify without a display:
# the report on the standard output, errors on the standard error, and the
# exit status 0 (answered), 1 (refused or unanswered), 2 (no port, no
# wake-up, or --clear-codes without --yes).
program="$1"
fail() { echo "FAIL: $*"; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

out=$(run --simulate=default --read-codes 2>/dev/null)
code=$?
[ "$code" -eq 0 ] || fail "read: exit $code: $out"
case "$out" in
  *"Reading the trouble codes"*"MIL (warning lamp)"*"on"*"stored code"*"P0301"*"pending code"*"P0171"*) ;;
  *) fail "read: unexpected report: $out" ;;
esac

# responsePending for 3 s before the codes, through the simulated adapter chip.
out=$(run --simulate=elm327:kwp2000+pending-codes --read-codes 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "read through the chip after responsePending: exit $code: $out"
case "$out" in
  *"stored code"*"P0301"*"pending code"*"P0171"*) ;;
  *) fail "read through the chip after responsePending: unexpected report: $out" ;;
esac

out=$(run --simulate=iso9141 --identify --wake=5baud,address=33 2>/dev/null)
code=$?
[ "$code" -eq 0 ] || fail "identify: exit $code: $out"
case "$out" in
  *"VIN"*"3KLTS4NA9P0045678"*"calibration ID"*"KL9141ENG0042A07"*) ;;
  *) fail "identify: unexpected report: $out" ;;
esac

out=$(run --simulate=kwp2000+refuse-clear --clear-codes --yes 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "refused clear: exit $code: $out"
case "$out" in
  *"failed: clearDiagnosticInformation: conditionsNotCorrect"*"Trouble codes left"*"P0301"*) ;;
  *) fail "refused clear: unexpected report: $out" ;;
esac

err=$(run --simulate=iso9141 --read-codes 2>&1 >/dev/null)
code=$?
[ "$code" -eq 2 ] || fail "no wake-up: exit $code: $err"
[ "$err" = "kline-tester: the ECU did not wake: no answer to the start request 81 11 F1 81 04" ] ||
  fail "no wake-up: unexpected text: $err"

err=$(run --simulate --clear-codes 2>&1)
code=$?
[ "$code" -eq 2 ] || fail "clear without --yes: exit $code: $err"
case "$err" in
  *"add --yes to clear them"*) ;;
  *) fail "clear without --yes: unexpected text: $err" ;;
esac

err=$(run --port 2=/nonexistent/tty --read-codes 2>&1)
code=$?
[ "$code" -eq 2 ] || fail "no port: exit $code: $err"
case "$err" in
  "kline-tester: Error opening com port"*) ;;
  *) fail "no port: unexpected text: $err" ;;
esac
echo "ok"
