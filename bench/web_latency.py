#!/usr/bin/python3
"""Key to painted in headless chromium against a running listener (loopback):

    build/korveld --web 127.0.0.1:8023 --outdir /tmp/spool &
    bench/web_latency.py http://127.0.0.1:8023/

Presses Down 60 times in the main menu (the marker moves: a few cells change) and prints the
median and 90th percentile of the time from the page's keydown to the first frame it drew
after the program's answer, as the page itself measures it.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))
import chromium_driver as driver  # noqa: E402
import websocket  # noqa: E402


def main():
    url = sys.argv[1]
    profile = tempfile.mkdtemp(prefix="korveld-bench-")
    browser = subprocess.Popen(
        [driver.find_chromium(), "--headless=new", "--no-sandbox", "--disable-gpu",
         "--remote-debugging-port=0", f"--user-data-dir={profile}", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            time.sleep(0.05)
        with open(port_file) as f:
            port = int(f.readline())
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json") as r:
            page = next(t for t in json.load(r) if t.get("type") == "page")
        dt = driver.DevTools(page["webSocketDebuggerUrl"], websocket)
        dt.call("Page.enable")
        dt.call("Page.navigate", url=url)
        dt.wait_event("Page.loadEventFired")
        while "\u03c6" not in (dt.evaluate("window.korveld.text()") or ""):
            time.sleep(0.05)
        driver.settle(dt, 300)
        for _ in range(60):
            driver.press(dt, "ArrowDown")
            driver.settle(dt, 60)
        ms = sorted(dt.evaluate("window.korveld.keyToPaintMs()"))
        print(f"key to painted, {len(ms)} keys: median {ms[len(ms) // 2]:.1f} ms, "
              f"p90 {ms[int(len(ms) * 0.9)]:.1f} ms, max {ms[-1]:.1f} ms")
    finally:
        browser.terminate()
        browser.wait(timeout=10)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
