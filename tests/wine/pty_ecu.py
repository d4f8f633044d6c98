#!/usr/bin/env python3
"""A scripted ECU behind a pseudo-terminal, for the Windows program under Wine.

Wine maps a COM number to the pty's slave; this end plays the K-line cable
and the ECU: every byte the tester sends comes straight back (the interface's
echo), and a request, framed by a pause of 10 ms, gets its answer 20 ms
later. Each received frame is logged as a hex line ("81 11 F1 81 04").

  --log FILE        where the frames go (default: none)
  --hang-up-on HEX  on this frame, close the pty (the cable is pulled) and end

Answers: the start request (service 81) in the KWP2000 format, any
ISO 9141-2 request "68 6A F1 mode pid", and "AA 55", which answers in two
bursts 30 ms apart (6 bytes: 01 02 03, then 04 05 06). The checksum byte
after a request is recognised and not answered differently. The first line
on stdout is the slave's path.
"""
import argparse
import os
import select
import sys
import time
import tty


def checksum(data):
    return sum(data) & 0xFF


def strip_checksum(frame):
    if len(frame) >= 2 and frame[-1] == checksum(frame[:-1]):
        return frame[:-1]
    return frame


def answer(frame):
    """The ECU's answer as a list of bursts, or [] for none."""
    req = strip_checksum(frame)
    if req == [0xAA, 0x55]:
        return [[0x01, 0x02, 0x03], [0x04, 0x05, 0x06]]
    if len(req) >= 4 and req[0] & 0x80 and (req[0] & 0x3F) == len(req) - 3:
        # KWP2000 with addresses: format, target, source, service, params.
        service = req[3]
        params = [0xEF, 0x8F] if service == 0x81 else req[4:]
        body = [service + 0x40] + params
        reply = [0x80 | len(body), req[2], req[1]] + body
        return [reply + [checksum(reply)]]
    if len(req) >= 5 and req[:3] == [0x68, 0x6A, 0xF1]:
        mode, pid = req[3], req[4]
        reply = [0x48, 0x6B, 0x10, mode + 0x40, pid, 0x12, 0x34, 0x56, 0x78]
        return [reply + [checksum(reply)]]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--hang-up-on")
    args = parser.parse_args()
    hang_up = [int(x, 16) for x in args.hang_up_on.split()] if args.hang_up_on else None

    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    log = open(args.log, "a", buffering=1) if args.log else None

    frame = []
    last = 0.0
    pending = []  # (due time, bytes)
    while True:
        now = time.monotonic()
        timeout = 1.0
        if frame:
            timeout = min(timeout, max(0.0, last + 0.010 - now))
        if pending:
            timeout = min(timeout, max(0.0, pending[0][0] - now))
        ready, _, _ = select.select([master], [], [], timeout)
        now = time.monotonic()
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                os.write(master, data)  # the cable's echo
                frame.extend(data)
                last = now
        if frame and now - last >= 0.010:
            if log:
                log.write(" ".join("%02X" % b for b in frame) + "\n")
            if hang_up is not None and frame == hang_up:
                os.close(master)
                os.close(slave)
                return 0
            due = now + 0.020
            for burst in answer(frame):
                pending.append((due, bytes(burst)))
                due += 0.030
            frame = []
        while pending and pending[0][0] <= now:
            os.write(master, pending.pop(0)[1])


if __name__ == "__main__":
    sys.exit(main())
