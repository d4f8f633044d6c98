#!/usr/bin/env bash
# scripts/test-hardware against a scripted ECU behind a pseudo-terminal: a
# run that holds, a run whose ECU has gone silent, and the skip without a port.
#   test_hardware_script.sh SOURCE_DIR TESTER
set -euo pipefail
src="$1"
tester="$2"
work="$(mktemp -d)"
ecu_pid=""
cleanup() {
  [ -n "$ecu_pid" ] && kill "$ecu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

out="$(env -u KLINE_TEST_PORT "$src/scripts/test-hardware")" || fail "a run without a port exits 0"
grep -q "skipped" <<<"$out" || fail "a run without a port says it is skipped: $out"

python3 "$src/tests/wine/pty_ecu.py" >"$work/ecu.out" 2>&1 &
ecu_pid=$!
for _ in $(seq 50); do [ -s "$work/ecu.out" ] && break; sleep 0.1; done
pty="$(head -n 1 "$work/ecu.out")"
[ -e "$pty" ] || fail "the pty ECU did not start: $(cat "$work/ecu.out")"

run() { KLINE_TESTER="$tester" KLINE_TEST_PORT="$pty" KLINE_TEST_OUT="$work/$1" "$src/scripts/test-hardware"; }
report="$(run held)" || fail "a run on an answering ECU exits 0: $report"
for expected in "open: 10400 baud" "echo: each of the 2 writes came back whole" "phases: fast init phases as measured" \
  "reply to the request: 48 6B 10 41 00" "every step held"; do
  grep -qF "$expected" <<<"$report" || fail "the report lacks \"$expected\": $report"
done
[ -s "$work/held/trace.txt" ] && [ -s "$work/held/report.txt" ] || fail "the run keeps its trace and its report"

# The ECU gone: the pty's far end closed, nothing answers.
kill "$ecu_pid"; wait "$ecu_pid" 2>/dev/null || true; ecu_pid=""
if report="$(run silent)"; then fail "a run without an ECU exits 1: $report"; fi
grep -qF "a step failed" <<<"$report" || fail "a failed run says so: $report"
echo "PASS"
