#!/usr/bin/env python3
"""Checks the packed program's run on a COM port mapped to pty_ecu.py.

Arguments: the ECU's frame log and the program's demo output. The first
frame the ECU received must be the window's start request as typed, byte
for byte (the fast init sends it as it stands), and every request row that was polled must show in its reply row
the answer the ECU gave (the echo removed).
"""
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import pty_ecu  # noqa: E402


def hex_bytes(text):
    return [int(x, 16) for x in text.split()]


def main(log_path, out_path):
    frames = [hex_bytes(line) for line in open(log_path) if line.strip()]
    rows = {}
    typed = None
    for line in open(out_path):
        if line.startswith("start request: "):
            typed = hex_bytes(line[len("start request: "):])
        elif line.startswith("row "):
            head, _, reply = line.rstrip("\n").partition(" -> ")
            index, _, request = head[4:].partition(": ")
            rows[int(index)] = (request.strip(), reply.strip())
    if not frames:
        print("The ECU received nothing.")
        return 1
    start = frames[0]
    print("start request on the line: " + " ".join("%02X" % b for b in start))
    if typed is None or start != typed:
        print("The start request did not go out byte-exact: typed %s." % typed)
        return 1
    answered = 0
    for index, (request, reply) in sorted(rows.items()):
        sent = [f for f in frames[1:] if pty_ecu.strip_checksum(f) == pty_ecu.strip_checksum(hex_bytes(request))]
        if not sent or not reply:
            continue
        bursts = pty_ecu.answer(sent[0])
        expected = " ".join("%02X" % b for burst in bursts for b in burst)
        if reply != expected:
            print("row %d: reply '%s', the ECU answered '%s'" % (index, reply, expected))
            return 1
        answered += 1
    if answered == 0:
        print("No reply row shows an answer of the ECU.")
        return 1
    print("%d reply rows show the ECU's answers, echo removed." % answered)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
