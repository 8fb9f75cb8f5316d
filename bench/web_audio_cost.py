#!/usr/bin/python3
"""What the browser's music costs: a caller in headless chromium waits at the main menu for
SECONDS (default 60) with the music on, with the page's music control off, and with the
listener started --silent. For each: the CPU of the caller's own korveld process and of all
of chromium's processes (clock ticks of /proc/PID/stat), the caller's resident memory at the
end, and the bytes the caller's process
sent to the page (TCP payload acknowledged, from ss: the WebSocket frames, headers and all), as
kbit/s.

    bench/web_audio_cost.py BUILD_DIR [SECONDS]

Compare with the terminal's music cost: build/bench/menu_cpu_bench --seconds 60.
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import chromium_driver  # noqa: E402
import procs  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def bytes_acked(port):
    """TCP payload bytes the listener's side of each connection on `port` has had acked, by
    the connection's peer."""
    out = subprocess.run(["ss", "-tinH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout.split()
    acked, peer = {}, None
    for i, word in enumerate(out):
        if word.startswith("127.0.0.1:") and i + 1 < len(out) and out[i - 1].endswith(f":{port}"):
            peer = word
        if word.startswith("bytes_acked:") and peer:
            acked[peer] = int(word.split(":")[1])
    return acked


def sent_between(before, after):
    return sum(after[p] - before[p] for p in after if p in before)


def wchar(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def measure(build, seconds, what, extra_args, click_music):
    import websocket
    spool = tempfile.mkdtemp(prefix="korveld-spool-")
    port = procs.free_port()
    listener = subprocess.Popen([os.path.join(build, "korveld"), "--web", f"127.0.0.1:{port}",
                                 "--outdir", spool] + extra_args)
    profile = tempfile.mkdtemp(prefix="korveld-chromium-")
    browser = None
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the listener did not start")
                time.sleep(0.05)
        browser = subprocess.Popen(
            [chromium_driver.find_chromium(), "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--remote-debugging-port=0", f"--user-data-dir={profile}",
             "--autoplay-policy=no-user-gesture-required", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            time.sleep(0.05)
        with open(port_file) as f:
            devtools_port = int(f.readline())
        with urllib.request.urlopen(f"http://127.0.0.1:{devtools_port}/json") as r:
            page = next(t for t in json.load(r) if t.get("type") == "page")
        dt = chromium_driver.DevTools(page["webSocketDebuggerUrl"], websocket)
        dt.call("Page.enable")
        dt.call("Page.navigate", url=f"http://127.0.0.1:{port}/")
        dt.wait_event("Page.loadEventFired")
        deadline = time.monotonic() + 30
        while "\u03c6" not in dt.evaluate("window.korveld.text()"):
            if time.monotonic() > deadline:
                raise RuntimeError("the main menu never showed")
            time.sleep(0.1)
        if click_music:
            dt.evaluate("document.getElementById('music').click()")
        time.sleep(2)
        # Beside the caller's process the page's own fetches may still hold theirs open: the
        # caller is the one that has written the screen.
        callers = procs.children(listener.pid)
        if not callers:
            raise RuntimeError("no caller's process")
        caller = max(callers, key=wchar)
        chromium = [browser.pid] + procs.descendants(browser.pid)
        t0, c0, w0, s0 = procs.ticks([caller]), procs.ticks(chromium), bytes_acked(port), time.monotonic()
        time.sleep(seconds)
        chromium = [browser.pid] + procs.descendants(browser.pid)
        t1, c1, w1, s1 = procs.ticks([caller]), procs.ticks(chromium), bytes_acked(port), time.monotonic()
        sound = dt.evaluate("window.korveld.sound()")
        rss = procs.rss_kb(caller)
        wall = s1 - s0
        print(f"{what:34s} caller {100 * (t1 - t0) / TICK / wall:5.2f} % of a core "
              f"({t1 - t0} ticks), chromium {100 * (c1 - c0) / TICK / wall:5.2f} % "
              f"({c1 - c0} ticks), socket {sent_between(w0, w1) * 8 / 1000 / wall:5.1f} kbit/s over "
              f"{wall:.1f} s, caller resident {rss / 1024:.1f} MB; page: {sound['decoded']} frames decoded, {sound['late']} late, "
              f"rms {sound['rms']:.3f}")
    finally:
        if browser:
            browser.terminate()
            browser.wait(timeout=10)
        listener.terminate()
        listener.wait(timeout=20)


def main():
    build = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    measure(build, seconds, "main menu, music:", [], False)
    measure(build, seconds, "main menu, page's music off:", [], True)
    measure(build, seconds, "main menu, --silent:", ["--silent"], False)


if __name__ == "__main__":
    main()
