#!/bin/sh
# --trace through the program: what cannot take the trace, and a replay
# file that is no trace, are refused at start with exit 2 and the reason; a FIFO's reader
# that goes away is a write error that the program survives and reports in
# its exit status; --trace-max keeps the old part as FILE.1.
program="$1"
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d)
trap 'kill $reader 2>/dev/null; rm -rf "$dir"' EXIT
export QT_QPA_PLATFORM=offscreen

refused() {  # path, text expected in the message
  out=$(timeout 20 "$program" --simulate --trace="$1" 2>&1)
  code=$?
  [ "$code" -eq 2 ] || fail "--trace=$1: exit $code, expected 2: $out"
  case "$out" in
    *"--trace: $1: $2"*) ;;
    *) fail "--trace=$1: unexpected text: $out" ;;
  esac
}
refused /dev/full "is a device or a terminal"
refused "$dir" "is a folder"
refused "$dir/no-such-folder/x.ktrace" "cannot be written"
mkfifo "$dir/nobody.fifo"
refused "$dir/nobody.fifo" "is a FIFO that no program reads"

# A replay of a file that is missing or no trace, or no file at all (an
# endless device, a FIFO without a writer): refused the same way, at once.
printf '68 6A F1 01 00\n' > "$dir/requests.ecu"
for file in "$dir/missing.ktrace" "$dir/requests.ecu" /dev/zero "$dir/nobody.fifo"; do
  out=$(timeout 20 "$program" --simulate=replay:"$file" 2>&1)
  code=$?
  [ "$code" -eq 2 ] || fail "replay of $file: exit $code, expected 2: $out"
  case "$out" in
    *"--simulate=replay: $file:"*) ;;
    *) fail "replay of $file: unexpected text: $out" ;;
  esac
done

# A reader that takes 120 bytes and goes, as `--trace=/dev/stdout | head -c 120`.
# Opened read-write first (which does not wait for a writer), so that the
# reader is there before the program opens the FIFO.
mkfifo "$dir/trace.fifo"
exec 3<>"$dir/trace.fifo"
head -c 120 <&3 >/dev/null &
reader=$!
exec 3<&-
out=$(timeout 60 "$program" --simulate --trace="$dir/trace.fifo" --demo-screenshot="$dir/shot.png" 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "reader gone: exit $code, expected 1: $out"
case "$out" in
  *"trace file $dir/trace.fifo: "*" events are not in it (Broken pipe)"*) ;;
  *) fail "reader gone: unexpected text: $out" ;;
esac

# A small limit: the older part is FILE.1, and both load as traces.
out=$(timeout 60 "$program" --simulate --trace="$dir/long.ktrace" --trace-max=4K --demo-screenshot="$dir/shot.png" 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "--trace-max: exit $code: $out"
[ -f "$dir/long.ktrace.1" ] || fail "--trace-max: no long.ktrace.1"
for part in "$dir/long.ktrace" "$dir/long.ktrace.1"; do
  [ "$(head -n 1 "$part")" = "kline-trace 1" ] || fail "--trace-max: $part is not a trace"
  [ "$(tail -n 1 "$part" | cut -d' ' -f1)" = "end" ] || fail "--trace-max: $part has no end record"
  [ "$(wc -c < "$part")" -le 4096 ] || fail "--trace-max: $part is over 4096 bytes"
done
echo "ok"
