#!/usr/bin/python3
"""Figures of the browser front end, side by side in one run, against a running listener:

    build/korveld --web 127.0.0.1:8023 --outdir /tmp/spool --max-callers 128 &
    bench/web_bench.py 127.0.0.1 8023

Prints: bytes of the largest fade step on the `vga` protocol; bytes and time of one screen
change (main menu -> info screen: fade-out, the screen, fade-in) for a caller that reads at
once, and for one that reads 4 KB a second; the resident memory of 100 callers' processes at once.
"""

import re
import socket
import subprocess
import sys
import time

import websocket


def key(code):
    c = code.encode()
    return bytes([0x11, 0, len(c)]) + c + c


def connect(host, port, rcvbuf=0):
    opts = [(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)] if rcvbuf else []
    return websocket.create_connection(f"ws://{host}:{port}/", subprotocols=["vga"],
                                       origin=f"http://{host}:{port}", timeout=30,
                                       sockopt=opts)


def read_until_quiet(ws, quiet_s, rate=0):
    """Messages until none came for quiet_s; with `rate` bytes/s, read no faster than that."""
    got = []
    ws.settimeout(quiet_s)
    start = time.monotonic()
    total = 0
    while True:
        try:
            m = ws.recv()
        except websocket.WebSocketTimeoutException:
            return got
        got.append((time.monotonic(), m))
        total += len(m) + 4
        if rate:
            due = start + total / rate
            if due > time.monotonic():
                time.sleep(due - time.monotonic())


def colour_steps(msgs):
    """Sizes of the messages that are one Colours record alone: the fade steps."""
    return [len(m) for _, m in msgs
            if len(m) >= 3 and m[0] == 2 and len(m) == 3 + 3 * bin(m[1] | m[2] << 8).count("1")]


def screen_change(host, port, rate=0):
    ws = connect(host, port, rcvbuf=4096 if rate else 0)
    read_until_quiet(ws, 1.0, rate)
    ws.send_binary(key("ArrowDown"))
    read_until_quiet(ws, 0.5, rate)
    t0 = time.monotonic()
    ws.send_binary(key("Enter"))
    msgs = read_until_quiet(ws, 1.5, rate)
    ws.close()
    if not msgs:
        return 0, 0.0, []
    return sum(len(m) for _, m in msgs), msgs[-1][0] - t0, msgs


def callers_rss_kb(port):
    """RSS in kB of each caller process of the listener on `port` (its children)."""
    listening = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True,
                               text=True).stdout
    listener = re.search(r"pid=(\d+)", listening)
    if not listener:
        raise SystemExit(f"web_bench.py: nothing of ours listens on port {port}")
    out = subprocess.run(["ps", "--ppid", listener.group(1), "-o", "rss="],
                         capture_output=True, text=True).stdout.split()
    return [int(r) for r in out]


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    nbytes, secs, msgs = screen_change(host, port)
    steps = colour_steps(msgs)
    print(f"fade step, vga protocol:           {max(steps)} B payload (+2 B frame), "
          f"{len(steps)} steps in the screen change")
    print(f"screen change, reading at once:    {nbytes} B uncompressed, {secs:.2f} s")
    slow_bytes, slow_secs, _ = screen_change(host, port, rate=4096)
    print(f"screen change, reading 4 KB/s:     {slow_bytes} B, {slow_secs:.2f} s")
    callers = [connect(host, port) for _ in range(100)]
    for ws in callers:
        read_until_quiet(ws, 0.3)
    time.sleep(1.0)
    rss = callers_rss_kb(port)
    print(f"100 callers at the main menu:      {len(rss)} processes, RSS "
          f"{sum(rss) / len(rss) / 1024:.1f} MB mean, {max(rss) / 1024:.1f} MB max")
    for ws in callers:
        ws.close()


if __name__ == "__main__":
    main()
