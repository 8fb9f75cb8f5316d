#!/usr/bin/python3
"""The page against xterm.js, side by side in one run, on loopback:

    bench/web_latency.py [BUILD_DIR [XTERM_DIR]]     (default: build, /tmp/xterm/package)

XTERM_DIR is npm's @xterm/xterm package unpacked outside the repository (`npm pack
@xterm/xterm` in a scratch folder, then `tar xzf xterm-xterm-*.tgz`). The bench starts
`korveld --web` for the page, and `korveld --telnet` (one process per connection on the real
socket, systemd-socket-activate) behind websockify (Debian's) for xterm.js, on a page of its
own whose glue sends xterm.js's keys as binary frames. Each browser is a headless chromium
of its own, on the same flags.

Prints for both, measured on chromium's own trace (the display compositor's draw-and-swap
of each frame, and the page's keydown marks, on one clock):
  - key to painted: Down pressed 60 times in the main menu (the marker moves; a few cells
    change), from the keydown event's time to the end of the swap of the first frame after
    the page drew the answer (the page's canvas drawing, xterm.js's render); median, 90th
    percentile, max;
  - one screen change (main menu -> info screen: fade-out, the screen, fade-in), median of 5:
    Enter's keydown to the last frame painted, and the span from the first frame painted after
    the answer to the last, against the program's own times for them (Enter to the last
    message, first message to last, at a client that reads the `vga` protocol at once): the
    ratios say whether the fade keeps its time; also when the last message reached the page;
  - the CPU of chromium's renderer and GPU processes (/proc, 10 ms ticks) from the Enter to
    a second after the last message, less the same processes' idle ticks over as long, three
    untraced screen changes.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from statistics import median

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))
import chromium_driver as driver  # noqa: E402
import websocket  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
import procs  # noqa: E402
import web_bench  # noqa: E402

TICK_S = os.sysconf("SC_CLK_TCK")

XTERM_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>xterm.js</title>
<link rel="stylesheet" href="xterm.css"><script src="xterm.js"></script></head>
<body style="margin:0;background:#000"><div id="t"></div><script>
"use strict";
const term = new Terminal({ cols: 80, rows: 25 });
term.open(document.getElementById("t"));
term.focus();
const ws = new WebSocket("ws://" + location.host + "/");
ws.binaryType = "arraybuffer";
const enc = new TextEncoder();
term.onData(d => ws.send(enc.encode(d)));
term.onBinary(d => ws.send(Uint8Array.from(d, c => c.charCodeAt(0))));
let keyAt = 0, answered = false, lastMessage = performance.now(), messageDrawnMs = -1;
let parsed = false;
const keyTimes = [];
addEventListener("keydown", e => { keyAt = e.timeStamp; answered = false; }, true);
ws.onmessage = e => {
  lastMessage = performance.now();
  messageDrawnMs = -1; parsed = false;
  const key = keyAt, last = lastMessage;
  term.write(new Uint8Array(e.data), () => {
    if (key && key === keyAt) answered = true;
    if (last === lastMessage) parsed = true;
  });
};
term.onRender(() => {
  const drawnMs = performance.now();
  if (parsed && messageDrawnMs < 0) messageDrawnMs = drawnMs;
  if (answered) { keyTimes.push([keyAt, drawnMs]); keyAt = 0; answered = false; }
});
window.korveld = {
  text: () => {
    const b = term.buffer.active, lines = [];
    for (let y = 0; y < b.length; ++y) lines.push(b.getLine(y).translateToString(true));
    return lines.join("\\n");
  },
  quietMs: () => performance.now() - lastMessage,
  keyTimes: () => keyTimes.slice(),
  messageDrawnMs: () => messageDrawnMs,
};
</script></body></html>
"""


def wait_port(port, what):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} never listened on {port}")


class Browser:
    """A headless chromium of its own on one page."""

    def __init__(self, url):
        self.url = url
        self.profile = tempfile.mkdtemp(prefix="korveld-bench-")
        self.proc = subprocess.Popen(
            [driver.find_chromium(), "--headless=new", "--no-sandbox", "--disable-gpu",
             "--hide-scrollbars", "--force-device-scale-factor=1", "--window-size=1000,700",
             "--no-first-run", "--remote-debugging-port=0", f"--user-data-dir={self.profile}",
             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            time.sleep(0.05)
        with open(port_file) as f:
            port = int(f.readline())
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json") as r:
            page = next(t for t in json.load(r) if t.get("type") == "page")
        self.dt = driver.DevTools(page["webSocketDebuggerUrl"], websocket)
        self.dt.call("Page.enable")

    def load(self):
        """The page anew (a new call), at the main menu; each keydown's time is marked in the
        page's timeline, where a trace finds it."""
        self.dt.call("Page.navigate", url=self.url)
        self.dt.wait_event("Page.loadEventFired")
        self.dt.evaluate("addEventListener('keydown', e => { window.benchKeyAt = e.timeStamp;"
                         " performance.mark('key', { startTime: e.timeStamp }); }, true)")
        wait_menu(self.dt)

    def drawing_processes(self):
        return [pid for pid in procs.descendants(self.proc.pid)
                if any(kind in procs.command_line(pid)
                       for kind in ("--type=renderer", "--type=gpu-process"))]

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


def wait_menu(dt):
    deadline = time.monotonic() + 20
    while "\u03c6" not in (dt.evaluate("window.korveld.text()") or ""):
        if time.monotonic() > deadline:
            raise RuntimeError("the main menu never showed")
        time.sleep(0.05)
    driver.settle(dt, 500)


class Trace:
    """What chromium's trace says of the frames: the display compositor's swaps (the frame on
    the screen) and the page's key marks, on one clock (microseconds)."""

    def __init__(self, events):
        self.swaps = []
        begun = {}
        for e in events:
            if e["name"] == "Graphics.Pipeline.DrawAndSwap":
                key = (e.get("pid"), e.get("id", e.get("id2", {}).get("local")))
                if e["ph"] == "b":
                    begun[key] = (e["ts"], e.get("args", {}).get("status") != "canceled")
                elif e["ph"] == "e" and key in begun:
                    ts, drawn = begun.pop(key)
                    if drawn:
                        self.swaps.append((ts, e["ts"]))
        self.swaps.sort()
        # The page's performance.now() (ms) on the trace's clock: a mark's time in both.
        marks = [e for e in events if e["name"] == "key" and e["ph"] in ("I", "R", "i")]
        if not marks:
            raise RuntimeError("the trace holds no key mark")
        m = marks[0]
        self.offset_us = m["ts"] - m["args"]["data"]["startTime"] * 1000

    def painted_ms(self, drawn_ms):
        """When the first frame swapped after the page drew at drawn_ms ended its swap, on the
        page's clock; None if the trace holds none."""
        at = self.offset_us + drawn_ms * 1000
        for begin, end in self.swaps:
            if begin >= at:
                return (end - self.offset_us) / 1000
        return None


def traced(dt, action):
    dt.call("Tracing.start", categories="viz,benchmark,blink.user_timing",
            transferMode="ReportEvents")
    action()
    dt.call("Tracing.end")
    events, done = [], False
    while not done:
        while dt.events and not done:
            m = dt.events.pop(0)
            if m.get("method") == "Tracing.dataCollected":
                events += m["params"]["value"]
            done = m.get("method") == "Tracing.tracingComplete"
        if not done:
            dt.ws.settimeout(30)
            dt.events.append(json.loads(dt.ws.recv()))
    return Trace(events)


def marker_on_info(dt):
    """Down in the main menu, until the marker is on the info item (a menu acts on the last
    of the keys waiting, so Enter must wait for it)."""
    driver.press(dt, "ArrowDown")
    deadline = time.monotonic() + 10
    while "\u03c6 Info" not in dt.evaluate("window.korveld.text()"):
        if time.monotonic() > deadline:
            raise RuntimeError("the marker never came to the info item")
        time.sleep(0.02)
    driver.settle(dt, 500)


def enter_screen_change(dt):
    marker_on_info(dt)
    driver.press(dt, "Enter")
    driver.settle(dt, 1000, max_s=30)
    shown_info(dt)


def shown_info(dt):
    if "krazy koderz" not in dt.evaluate("window.korveld.text()"):
        raise RuntimeError("the info screen did not come after Enter")


def screen_change_cpu(b):
    """The drawing processes' ticks from the Enter to one second after the last message, less
    their idle ticks over as long (measured just before, untraced)."""
    b.load()
    marker_on_info(b.dt)
    pids = b.drawing_processes()
    idle0, t_idle = procs.ticks(pids), time.monotonic()
    time.sleep(2.0)
    idle_rate = (procs.ticks(pids) - idle0) / (time.monotonic() - t_idle)
    t0, before = time.monotonic(), procs.ticks(pids)
    driver.press(b.dt, "Enter")
    driver.settle(b.dt, 1000, max_s=30)
    used, span = procs.ticks(pids) - before, time.monotonic() - t0
    shown_info(b.dt)
    return used, used - idle_rate * span


def screen_change_times(b):
    """From Enter's keydown (s): to the end of the swap of the frame after the page drew the
    last message; to the last message's arrival in the page; and the span from the first frame
    painted after the first answer to the last one painted."""
    b.load()
    done = len(b.dt.evaluate("window.korveld.keyTimes()"))
    trace = traced(b.dt, lambda: enter_screen_change(b.dt))
    key, drawn, last, answers = b.dt.evaluate(
        "[window.benchKeyAt, window.korveld.messageDrawnMs(),"
        " performance.now() - window.korveld.quietMs(), window.korveld.keyTimes()]")
    first = next(d for k, d in answers[done:] if k == key)
    painted, first_painted = trace.painted_ms(drawn), trace.painted_ms(first)
    return ((painted - key) / 1000, (last - key) / 1000, (painted - first_painted) / 1000)


def key_to_paint(b, keys=60):
    """Per Down pressed in the main menu: keydown to the end of the swap of the first frame
    after the page drew the answer (ms)."""
    b.load()
    done = len(b.dt.evaluate("window.korveld.keyTimes()"))

    def press_all():
        for _ in range(keys):
            driver.press(b.dt, "ArrowDown")
            driver.settle(b.dt, 60)
    trace = traced(b.dt, press_all)
    out = []
    for key, drawn in b.dt.evaluate("window.korveld.keyTimes()")[done:]:
        painted = trace.painted_ms(drawn)
        if painted is not None:
            out.append(painted - key)
    return sorted(out)


def retried(name, run):
    """A screen change, again (said on stderr) when the info screen did not come."""
    for attempt in range(3):
        try:
            return run()
        except RuntimeError as e:
            if attempt == 2:
                raise
            print(f"{name}: a screen change again, {str(e)[:44]}", file=sys.stderr)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    xterm_dir = sys.argv[2] if len(sys.argv) > 2 else "/tmp/xterm/package"
    korveld = os.path.join(build, "korveld")
    for path in (os.path.join(xterm_dir, "lib", "xterm.js"), korveld):
        if not os.path.exists(path):
            sys.exit(f"web_latency.py: {path} is missing")
    for tool in ("websockify", "systemd-socket-activate"):
        if not shutil.which(tool):
            sys.exit(f"web_latency.py: {tool} is missing")
    work = tempfile.mkdtemp(prefix="korveld-web-latency-")
    page_dir = os.path.join(work, "xterm")
    os.makedirs(page_dir)
    shutil.copy(os.path.join(xterm_dir, "lib", "xterm.js"), page_dir)
    shutil.copy(os.path.join(xterm_dir, "css", "xterm.css"), page_dir)
    with open(os.path.join(page_dir, "xterm.html"), "w") as f:
        f.write(XTERM_PAGE)
    web_port, telnet_port, relay_port = procs.free_port(), procs.free_port(), procs.free_port()
    servers = [
        subprocess.Popen([korveld, "--web", f"127.0.0.1:{web_port}", "--outdir", work,
                          "--silent"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        subprocess.Popen(["systemd-socket-activate", "-l", f"127.0.0.1:{telnet_port}",
                          "--inetd", "-a", korveld, "--telnet", "--charset=utf-8", "--outdir",
                          work, "--silent"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL),
        subprocess.Popen(["websockify", "--web", page_dir, f"127.0.0.1:{relay_port}",
                          f"127.0.0.1:{telnet_port}"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL),
    ]
    try:
        for port, what in ((web_port, "korveld --web"), (telnet_port, "the telnet socket"),
                           (relay_port, "websockify")):
            wait_port(port, what)
        runs = 5
        own, own_span = [], []
        for _ in range(runs):
            _, secs, msgs = web_bench.screen_change("127.0.0.1", web_port)
            own.append(secs)
            own_span.append(msgs[-1][0] - msgs[0][0])
        steps = len(web_bench.colour_steps(msgs))
        own, own_span = median(own), median(own_span)
        print(f"the program, one screen change ({steps} fade steps) at a client reading the vga "
              f"protocol at once, median of {runs}: Enter to the last message {own:.3f} s, "
              f"first message to last {own_span:.3f} s")
        subjects = [("the page (vga)", f"http://127.0.0.1:{web_port}/"),
                    ("xterm.js 6 via websockify (telnet)",
                     f"http://127.0.0.1:{relay_port}/xterm.html")]
        for name, url in subjects:
            b = Browser(url)
            try:
                cpu = [retried(name, lambda: screen_change_cpu(b)) for _ in range(3)]
                times = [retried(name, lambda: screen_change_times(b)) for _ in range(runs)]
                ms = key_to_paint(b)
            finally:
                b.close()
            painted, arrived, span = (median([t[i] for t in times]) for i in range(3))
            print(f"{name}:")
            print(f"  key to painted, {len(ms)} keys: median {ms[len(ms) // 2]:.1f} ms, "
                  f"p90 {ms[int(len(ms) * 0.9)]:.1f} ms, max {ms[-1]:.1f} ms")
            print(f"  screen change, median of {runs}: Enter to the last frame painted "
                  f"{painted:.3f} s ({painted / own:.3f}x the program's), to the last message "
                  f"in the page {arrived:.3f} s ({arrived / own:.3f}x); first step painted to "
                  f"last {span:.3f} s ({span / own_span:.3f}x)")
            print("  renderer + GPU process CPU over a screen change, 3 runs: " +
                  ", ".join(f"{u} ticks ({n:.0f} less idle)" for u, n in cpu))
    finally:
        for s in reversed(servers):
            s.terminate()
            s.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
