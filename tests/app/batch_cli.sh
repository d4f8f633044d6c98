#!/bin/sh
# --batch through the program, without a display: the CSV on standard output,
# the exit status of an ECU that does not wake, a FIFO for the CSV that nobody
# reads, Ctrl+C ending an endless run
# with the port closed and both files complete, and a replay of the run's
# trace giving the same values.
program="$1"
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d)
trap 'kill $run 2>/dev/null; rm -rf "$dir"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
printf '68 6A F1 01 0C\r\n68 6A F1 01 05\r\n68 6A F1 03\r\n' > "$dir/obd.ecu"

out=$(timeout 60 "$program" --batch="$dir/obd.ecu" --simulate --wake=fast 2>"$dir/err")
code=$?
[ "$code" -eq 0 ] || fail "plain run: exit $code: $(cat "$dir/err")"
[ "$(printf '%s\n' "$out" | head -1)" = "time_us,wall_time,ecu,service,pid,name,value,unit,raw,note" ] ||
  fail "plain run: no CSV header on standard output: $out"
printf '%s\n' "$out" | grep -q ',10,01,0C,engine speed,780,rpm,0C 30,$' || fail "plain run: no engine speed: $out"
grep -q '^cycle 1 of 1: 3 answered, 0 refused, 0 unanswered' "$dir/err" || fail "plain run: $(cat "$dir/err")"

timeout 60 "$program" --batch="$dir/obd.ecu" --simulate=iso9141 --wake=fast >/dev/null 2>"$dir/err"
code=$?
[ "$code" -eq 2 ] || fail "no wake-up: exit $code, expected 2: $(cat "$dir/err")"
grep -q 'the ECU did not wake' "$dir/err" || fail "no wake-up: $(cat "$dir/err")"

# A FIFO that no program reads: refused at once with the reason, not waited on.
mkfifo "$dir/nobody.fifo"
timeout 20 "$program" --batch="$dir/obd.ecu" --simulate --wake=fast --csv="$dir/nobody.fifo" >/dev/null 2>"$dir/err"
code=$?
[ "$code" -eq 2 ] || fail "--csv to a FIFO nobody reads: exit $code, expected 2: $(cat "$dir/err")"
grep -q 'is a FIFO that no program reads' "$dir/err" || fail "--csv to a FIFO nobody reads: $(cat "$dir/err")"

# Endless until Ctrl+C (SIGINT), once some rows are in.
"$program" --batch="$dir/obd.ecu" --simulate --wake=fast --cycles=0 --csv="$dir/run.csv" \
  --trace="$dir/run.ktrace" 2>"$dir/err" &
run=$!
i=0
while [ "$(cat "$dir/run.csv" 2>/dev/null | wc -l)" -lt 10 ]; do
  i=$((i + 1))
  [ "$i" -lt 400 ] || fail "endless run: no rows: $(cat "$dir/err")"
  sleep 0.05
done
kill -INT $run
wait $run
code=$?
run=
[ "$code" -eq 0 ] || fail "Ctrl+C: exit $code, expected 0: $(cat "$dir/err")"
grep -q 'kline-tester: --batch: stopped' "$dir/err" || fail "Ctrl+C: $(cat "$dir/err")"
[ "$(tail -c 1 "$dir/run.csv" | od -An -c | tr -d ' ')" = '\n' ] || fail "Ctrl+C: the CSV ends mid-row"
tail -1 "$dir/run.ktrace" | grep -q '^end events=' || fail "Ctrl+C: the trace has no end record"
grep -q ' close$' "$dir/run.ktrace" || fail "Ctrl+C: the port was not closed"

# The recorded run replayed: the same values, row for row.
rows=$(($(wc -l < "$dir/run.csv") - 1))
cycles=$((rows / 4))  # four values a cycle: rpm, coolant, two codes
[ "$cycles" -ge 2 ] || fail "too short a run to replay: $rows rows"
head -$((cycles * 4 + 1)) "$dir/run.csv" | cut -d, -f3- > "$dir/recorded"
timeout 60 "$program" --batch="$dir/obd.ecu" --simulate=replay:"$dir/run.ktrace" --wake=fast --cycles=$cycles \
  --csv="$dir/replayed.csv" 2>"$dir/err"
code=$?
[ "$code" -eq 0 ] || fail "replay: exit $code: $(cat "$dir/err")"
cut -d, -f3- "$dir/replayed.csv" > "$dir/replayed"
cmp -s "$dir/recorded" "$dir/replayed" || fail "replay: other values: $(diff "$dir/recorded" "$dir/replayed" | head)"
echo "batch: ok"
