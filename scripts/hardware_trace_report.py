#!/usr/bin/env python3
"""What a hardware run's line trace says (scripts/test-hardware).

  hardware_trace_report.py TRACE ADAPTER

Prints one line per finding: the rate the port opened at, whether every
byte the tester wrote came back as its echo (a plain cable only), the
wake-up pattern's phases as the tester measured them, the analysis against
the standard's windows, and the ECU's first reply. Exit status 1 when the
rate is not 10400 on a cable, the echo is missing or wrong, or the ECU
never answered.
"""
import sys


def events(path):
    """(time_us, kind, flags, fields, bytes, text) per event line."""
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or line.startswith("kline-trace") or line.startswith("end "):
                continue
            head, _, text = line.partition(" text=")
            head, _, hex_bytes = head.partition(" bytes=")
            words = head.split(" ")
            if len(words) < 2 or not words[0].lstrip("-").isdigit():
                continue
            fields, flags = {}, set()
            for w in words[2:]:
                if "=" in w:
                    key, _, value = w.partition("=")
                    fields[key] = value
                else:
                    flags.add(w)
            data = [int(b, 16) for b in hex_bytes.split()] if hex_bytes else []
            yield int(words[0]), words[1], flags, fields, data, text


def hex_text(data):
    return " ".join("%02X" % b for b in data)


def main():
    path, adapter = sys.argv[1], sys.argv[2]
    cable = adapter == "cable"
    failed = False
    rate = None
    writes, received = [], []  # [(order, bytes)]
    phases, analyses = [], []
    for order, (_, kind, flags, fields, data, text) in enumerate(events(path)):
        if kind == "open" and rate is None:
            rate = fields.get("rate")
        elif kind == "tx":
            writes.append((order, data))
        elif kind == "rx":
            received.append((order, data))
        elif kind == "step" and "phases as measured" in text:
            phases.append(text)
        elif kind == "analysis":
            analyses.append(text)

    if rate is None:
        print("open: the port was never opened")
        return 1
    if cable and rate != "10400":
        print("open: at %s baud, not 10400" % rate)
        failed = True
    else:
        print("open: %s baud" % rate)

    # The echo: the bytes received after each write begin with that write's
    # bytes. (A 00 from a released break may stand before them.)
    stream = [(order, b) for order, chunk in received for b in chunk]
    answered = False
    reply = []
    if cable:
        echoes_ok = 0
        for i, (order, data) in enumerate(writes):
            end = writes[i + 1][0] if i + 1 < len(writes) else None
            after = [b for o, b in stream if o > order and (end is None or o < end)]
            while after and after[0] == 0 and data and data[0] != 0:
                after.pop(0)
            if after[: len(data)] == data:
                echoes_ok += 1
                answered = answered or len(after) > len(data)
                if end is None:
                    reply = after[len(data):]
            else:
                print("echo: %s was written, %s came back" % (hex_text(data), hex_text(after[: len(data)]) or "nothing"))
                failed = True
        if writes and echoes_ok == len(writes):
            print("echo: each of the %d writes came back whole" % len(writes))
        if not writes:
            print("echo: nothing was written")
            failed = True
    else:
        print("echo: none to check (the adapter removes it)")
        answered = bool(received)
        reply = [b for o, b in stream if not writes or o > writes[-1][0]]

    for text in phases:
        print("phases: " + text)
    if cable and not phases:
        print("phases: no wake-up pattern was measured")
    for text in analyses:
        print("analysis: " + text)

    if not answered:
        print("reply: the ECU never answered")
        failed = True
    elif reply:
        print("reply to the request: " + hex_text(reply))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
