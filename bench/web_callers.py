#!/usr/bin/python3
"""Many browser callers at once on this machine, each a real page in one headless chromium:

    bench/web_callers.py [BUILD_DIR [CALLERS]]      (default: build, 100)

Starts `korveld --web` with room for all of them, opens CALLERS pages (each in a window of its
own, so that none is a background tab) and types a whole courier application into every one
at the same time, each with a handle of its own, as a user types: a field, then Enter, once
the screen has settled. Then checks the spool: one application per caller, none incomplete;
each one, shown by `korveld --print`, holds its own handle and every answer typed; all of them
byte for byte the same once the handle is set alike. Prints the callers' processes' resident
memory (sampled every 0.2 s while they run: the mean of each one's peak, and the largest),
the CPU of the server (the listener and every caller's process, reaped) and of the browser
(every chromium process), and how long it all took.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))
import chromium_driver as driver  # noqa: E402
import procs  # noqa: E402
import websocket  # noqa: E402

TICK_S = 1 / os.sysconf("SC_CLK_TCK")


def courier_steps(handle):
    """The keys of a courier application, as the page's end-to-end test types them."""
    # A menu acts on the last of the keys waiting: Enter only once the marker has moved.
    steps = [{"key": "Enter"}, {"key": "ArrowDown"}, {"key": "Enter", "after": "\u03c6 Courier"},
             {"text": handle}]
    steps += [{"text": ""}] * 6 + [{"text": "n"}] + [{"text": ""}] * 16
    steps += [{"text": f"LD board {i}"} for i in range(10)]
    steps += [{"text": "y"}, {"char": "x", "after": "upload"}, {"key": "Escape"},
              {"key": "Escape"}]
    return steps


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    callers = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    korveld = os.path.join(build, "korveld")
    chromium = driver.find_chromium()
    if not chromium:
        sys.exit("web_callers.py: chromium is missing")
    work = tempfile.mkdtemp(prefix="korveld-web-callers-")
    spool = os.path.join(work, "spool")
    os.makedirs(spool)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = subprocess.Popen([korveld, "--web", f"127.0.0.1:{port}", "--outdir", spool,
                               "--max-callers", str(callers + 8), "--silent"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    profile = os.path.join(work, "profile")
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--window-size=1000,700", "--no-first-run", "--disable-background-timer-throttling",
         "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
         "--remote-debugging-port=0", f"--user-data-dir={profile}", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peaks, failures = {}, []
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            time.sleep(0.05)
        with open(port_file) as f:
            devtools_port = int(f.readline())
        with urllib.request.urlopen(f"http://127.0.0.1:{devtools_port}/json/version") as r:
            top = driver.DevTools(json.load(r)["webSocketDebuggerUrl"], websocket)
        server_before = procs.ticks([server.pid], reaped=True)
        t0 = time.monotonic()
        targets = [top.call("Target.createTarget", url="about:blank", newWindow=os.environ.get("TABS") is None)["targetId"]
                   for _ in range(callers)]
        url = f"http://127.0.0.1:{port}/"
        visible = []

        def caller(i, target):
            try:
                dt = driver.DevTools(f"ws://127.0.0.1:{devtools_port}/devtools/page/{target}",
                                     websocket)
                dt.ws.settimeout(120)
                dt.call("Page.enable")
                dt.call("Page.navigate", url=url)
                dt.wait_event("Page.loadEventFired", timeout_s=120)
                visible.append(dt.evaluate("document.visibilityState"))
                driver.play(dt, courier_steps(f"H\u00e4zard {i:03d}"), -1)
            except Exception as e:  # one line per caller that failed
                failures.append(f"caller {i}: {e}")

        threads = [threading.Thread(target=caller, args=(i, t)) for i, t in enumerate(targets)]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            for pid in procs.descendants(server.pid):
                peaks[pid] = max(peaks.get(pid, 0), procs.rss_kb(pid))
            time.sleep(0.2)
        browser_ticks = procs.ticks([browser.pid]) + procs.ticks(
            procs.descendants(browser.pid), reaped=True)
        deadline = time.monotonic() + 30
        while len([n for n in os.listdir(spool) if n.endswith(".APP")]) < callers and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        elapsed = time.monotonic() - t0
        for target in targets:
            top.call("Target.closeTarget", targetId=target)
        deadline = time.monotonic() + 30
        while procs.descendants(server.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        server_ticks = procs.ticks([server.pid], reaped=True) - server_before
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=20)
        except subprocess.TimeoutExpired:
            browser.kill()
        server.terminate()
        server.wait(timeout=20)

    apps = sorted(n for n in os.listdir(spool) if n.endswith(".APP"))
    incomplete = [n for n in os.listdir(spool) if n.endswith(".incomplete")]
    wrong, same = [], {}
    for name in apps:
        path = os.path.join(spool, name)
        shown = subprocess.run([korveld, f"--print={path}"], capture_output=True,
                               text=True).stdout
        handles = [i for i in range(callers) if f"H\u00e4zard {i:03d}" in shown]
        answers = all(f"LD board {i}" in shown for i in range(10))
        if len(handles) != 1 or not answers:
            wrong.append(name)
            continue
        with open(path, "rb") as f:
            data = f.read().replace(f"zard {handles[0]:03d}".encode(), b"zard 000")
        same.setdefault(data, []).append(handles[0])
    handles_seen = sorted(h for hs in same.values() for h in hs)
    print(f"{callers} callers, real pages in one headless chromium (each in a window of its "
          f"own; visibility: {', '.join(sorted(set(visible)))}), all typing at once")
    for f in failures[:5]:
        print(f"  {f}")
    print(f"spool: {len(apps)} applications, {len(incomplete)} incomplete, {len(wrong)} wrong; "
          f"{len(set(handles_seen))} distinct callers; {len(same)} distinct file(s) once the "
          f"handle is set alike")
    peak_list = [kb for kb in peaks.values() if kb]
    if peak_list:
        print(f"server RSS per caller's process: mean of peaks "
              f"{sum(peak_list) / len(peak_list) / 1024:.1f} MB, largest "
              f"{max(peak_list) / 1024:.1f} MB ({len(peak_list)} processes)")
    print(f"CPU: server {server_ticks * TICK_S:.1f} s ({server_ticks * TICK_S / callers:.2f} s a "
          f"caller), browser {browser_ticks * TICK_S:.1f} s "
          f"({browser_ticks * TICK_S / callers:.2f} s a caller), over {elapsed:.1f} s")
    ok = not failures and len(apps) == callers and not wrong and not incomplete and \
        len(same) == 1 and len(set(handles_seen)) == callers
    shutil.rmtree(work, ignore_errors=True)
    print("all spool files right" if ok else "NOT all spool files right")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
