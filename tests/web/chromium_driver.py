#!/usr/bin/python3
"""Drives headless chromium through its DevTools protocol for the page's tests.

Loads a page, feeds it messages of the `vga` subprotocol (files of base64 lines) when asked,
waits for its title, and takes a screenshot of the canvas at 1x for each frozen clock time
given, written as raw RGB (720 x 400 x 3 bytes) to OUT/shot-MS.rgb. Keys can be typed into
it (--type-keys), and what the page sent is written to OUT/sent.txt. With --phone the page is
a phone's (a touch screen, a narrow viewport, a mobile browser): keys are the page's buttons,
tapped, and text comes as an on-screen keyboard types it (a word composed, then committed).
With --sound the page may play sound without a gesture, the feed waits until it listens, and
what it decoded of the music is written to OUT/sound.json once its decoder has caught up;
--then-feed files are fed after that, and the report taken again at once into
OUT/sound-then.json.

Exit status 77 when chromium or python3-websocket is missing (the test skips), 1 on failure.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

SKIP = 77


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class DevTools:
    """One DevTools connection to a page target: commands and the events that came meanwhile."""

    def __init__(self, ws_url, websocket):
        self.ws = websocket.create_connection(ws_url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout_s=20):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    return self.events.pop(i)
            self.ws.settimeout(max(0.1, deadline - time.monotonic()))
            self.events.append(json.loads(self.ws.recv()))
        raise RuntimeError(f"no {method} within {timeout_s} s")

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=await_promise,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression[:60]}: {result['exceptionDetails']}")
        return result.get("result", {}).get("value")


def png_to_rgb(png):
    """The pixels of an 8-bit RGB or RGBA PNG without interlace, as RGB bytes and the size."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, colour = 8, b"", 0, 0, 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += data
    raw = zlib.decompress(idat)
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 0xFF
            elif f == 2:
                line[x] = (line[x] + b) & 0xFF
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        prev = line
        for x in range(width):
            out += line[x * bpp:x * bpp + 3]
    return bytes(out), width, height


PHONE_UA = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0 Mobile Safari/537.36")

KEYS = {"Enter": ("Enter", "\r", 13), "Escape": ("Escape", "", 27),
        "ArrowDown": ("ArrowDown", "", 40), "ArrowUp": ("ArrowUp", "", 38)}


def code_of(ch):
    if "a" <= ch.lower() <= "z" and ch.isascii():
        return "Key" + ch.upper()
    if "0" <= ch <= "9":
        return "Digit" + ch
    return "Space" if ch == " " else ""


def settle(dt, quiet_ms, max_s=10, since=None):
    """Waits until the page has had no message for quiet_ms; with `since` (a last_message
    time), first for a message after it, up to 3 s: on a loaded machine the answer to a key
    can take longer than quiet_ms to begin."""
    deadline = time.monotonic() + max_s
    if since is not None:
        answer_by = time.monotonic() + 3
        while last_message(dt) <= since and time.monotonic() < answer_by:
            time.sleep(0.01)
    while dt.evaluate("window.korveld.quietMs()") < quiet_ms and time.monotonic() < deadline:
        time.sleep(quiet_ms / 4000)


def shown_text(dt):
    """The screen's text with its runs of blanks as one, for a failure's message."""
    return " ".join(dt.evaluate("window.korveld.text()").split())


def last_message(dt):
    """When the page's latest message came, on its clock (ms)."""
    return dt.evaluate("performance.now() - window.korveld.quietMs()")


def press(dt, key):
    name, text, vk = KEYS[key]
    params = {"key": name, "code": name, "windowsVirtualKeyCode": vk}
    dt.call("Input.dispatchKeyEvent", type="rawKeyDown", **params)
    dt.call("Input.dispatchKeyEvent", type="keyUp", **params)


class Phone:
    """Input as on a phone: taps on the page's buttons, text from an on-screen keyboard."""

    def __init__(self, dt):
        self.dt = dt

    def tap_at(self, x, y):
        self.dt.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        self.dt.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def tap(self, selector):
        rect = self.dt.evaluate(f"(() => {{ const r = document.querySelector('{selector}')"
                                ".getBoundingClientRect(); return r.width > 0 ? "
                                "[r.x + r.width / 2, r.y + r.height / 2] : null; })()")
        if rect is None:
            raise RuntimeError(f"{selector} is not shown")
        self.tap_at(*rect)

    def press(self, key):
        self.tap(f"#touch button[data-code={key}]")

    def compose(self, word):
        """A word composed letter by letter and left open, as a keyboard that suggests words
        holds it until a space or another key."""
        for n in range(1, len(word) + 1):
            self.dt.call("Input.imeSetComposition", text=word[:n], selectionStart=n,
                         selectionEnd=n)

    def type(self, text):
        """Words composed and committed with their spaces; the last word left composing."""
        words = text.split(" ")
        for word in words[:-1]:
            self.compose(word)
            self.dt.call("Input.insertText", text=word)
            self.dt.call("Input.insertText", text=" ")
        self.compose(words[-1])

    def insert(self, text):
        self.dt.call("Input.insertText", text=text)


def phone_ready(dt, phone):
    """The phone's page: the whole screen in the viewport, the button row shown, and a tap on
    the screen focuses the text field within the tap's user activation (what raises a phone's
    on-screen keyboard)."""
    rect = dt.evaluate("(() => { const r = document.getElementById('screen')"
                       ".getBoundingClientRect(); return [r.left, r.right, innerWidth]; })()")
    if rect[0] < 0 or rect[1] > rect[2] + 0.5:
        raise RuntimeError(f"the screen is cut off on a phone: {rect[0]}..{rect[1]} of {rect[2]}")
    dt.evaluate("(() => { window.focusedBy = null; const k = document.getElementById('keys');"
                " k.addEventListener('focus', () => { window.focusedBy ="
                " navigator.userActivation.isActive ? 'tap' : 'script'; }); k.blur(); })()")
    phone.tap("#screen")
    focused = dt.evaluate("[document.activeElement.id, window.focusedBy]")
    if focused != ["keys", "tap"]:
        raise RuntimeError(f"a tap on the screen focused {focused[0]!r} ({focused[1]})")


def play(dt, steps, count, phone=None):
    """Types the steps as a user would, each once the screen has settled."""
    deadline = time.monotonic() + 20
    while "\u03c6" not in dt.evaluate("window.korveld.text()"):  # the menu's marker
        if time.monotonic() > deadline:
            raise RuntimeError("the main menu never showed")
        time.sleep(0.05)
    settle(dt, 300)

    def press_key(key):
        if phone:
            phone.press(key)
        else:
            press(dt, key)

    for step in steps[:count] if count >= 0 else steps:
        if "after" in step:
            deadline = time.monotonic() + 20
            while step["after"] not in dt.evaluate("window.korveld.text()"):
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the screen never showed {step['after']!r}; it shows "
                                       f"{shown_text(dt)!r}")
                time.sleep(0.05)
            settle(dt, 100)
        since = last_message(dt)
        if "key" in step:
            press_key(step["key"])
            settle(dt, 200 if step["key"] == "Escape" else 150, since=since)
            continue
        text = step.get("text", step.get("type", step.get("char", "")))
        if phone and "char" in step:
            phone.insert(text)
        elif phone:
            phone.type(text)
        else:
            for ch in text:
                dt.call("Input.dispatchKeyEvent", type="keyDown", key=ch, code=code_of(ch),
                        text=ch)
                dt.call("Input.dispatchKeyEvent", type="keyUp", key=ch, code=code_of(ch))
        if "text" in step:
            if text:
                # The echo first, so that the answer awaited is the Enter's: a menu or a
                # question that takes the last key waiting would see the Enter alone.
                settle(dt, 40, since=since)
            since = last_message(dt)
            press_key("Enter")
        settle(dt, 40, since=since)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--feed", action="append", default=[], help="file of base64 messages")
    parser.add_argument("--at", action="append", type=int, default=[], help="frozen clock, ms")
    parser.add_argument("--title", default="Korveld")
    parser.add_argument("--wait-text", action="append", default=[],
                        help="wait until the screen's text holds this")
    parser.add_argument("--type-keys", default="", help="JSON list of [key, code, text, mods]")
    parser.add_argument("--play", default="",
                        help="JSON steps: {text} typed then Enter, {type} typed alone, {char}, "
                             "or {key}; {after} waits for a text first")
    parser.add_argument("--play-count", type=int, default=-1, help="steps to play; -1: all")
    parser.add_argument("--reduced-motion", action="store_true",
                        help="the browser prefers reduced motion (emulated media feature)")
    parser.add_argument("--click", action="append", default=[],
                        help="id of an element to click once the page is loaded")
    parser.add_argument("--phone", action="store_true",
                        help="a phone: touch screen, 390x844 viewport, mobile browser; --play "
                             "taps and types as on its on-screen keyboard")
    parser.add_argument("--sound", action="store_true",
                        help="allow sound without a gesture; report what the page decoded")
    parser.add_argument("--then-feed", action="append", default=[],
                        help="file of base64 messages fed after the sound report")
    parser.add_argument("--no-webcodecs", action="store_true",
                        help="the page runs as in a browser without WebCodecs")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    try:
        import websocket
    except ImportError:
        print("skipped: python3-websocket is not installed", file=sys.stderr)
        return SKIP
    chromium = find_chromium()
    if not chromium:
        print("skipped: chromium is not installed", file=sys.stderr)
        return SKIP

    profile = tempfile.mkdtemp(prefix="korveld-chromium-")
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--force-device-scale-factor=1", "--window-size=1000,700", "--no-first-run",
         "--remote-debugging-port=0", f"--user-data-dir={profile}"] +
        (["--autoplay-policy=no-user-gesture-required"] if args.sound else []) + ["about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.monotonic() > deadline or browser.poll() is not None:
                raise RuntimeError("chromium did not start its DevTools endpoint")
            time.sleep(0.05)
        with open(port_file) as f:
            port = int(f.readline())
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json") as r:
            targets = json.load(r)
        page = next(t for t in targets if t.get("type") == "page")
        dt = DevTools(page["webSocketDebuggerUrl"], websocket)
        dt.call("Page.enable")
        if args.phone:
            dt.call("Emulation.setDeviceMetricsOverride", width=390, height=844,
                    deviceScaleFactor=3, mobile=True)
            dt.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
            dt.call("Emulation.setUserAgentOverride", userAgent=PHONE_UA)
        else:
            dt.call("Emulation.setDeviceMetricsOverride", width=1000, height=700,
                    deviceScaleFactor=1, mobile=False)
        if args.reduced_motion:
            dt.call("Emulation.setEmulatedMedia",
                    features=[{"name": "prefers-reduced-motion", "value": "reduce"}])
        if args.no_webcodecs:
            dt.call("Page.addScriptToEvaluateOnNewDocument",
                    source="delete window.AudioDecoder; delete window.EncodedAudioChunk;")
        dt.call("Page.navigate", url=args.url)
        dt.wait_event("Page.loadEventFired")
        if not args.phone:  # screenshots at 1x; a phone keeps the page's own size
            dt.evaluate("(() => { const s = document.getElementById('scale'); s.value = '1';"
                        " s.dispatchEvent(new Event('change')); })()")
        if args.sound and not args.no_webcodecs:
            deadline = time.monotonic() + 10
            while not dt.evaluate("window.korveld.sound().listening"):
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the page never listened: {dt.evaluate('window.korveld.sound()')}")
                time.sleep(0.05)
        for path in args.feed:
            with open(path) as f:
                for line in f:
                    if line.strip():
                        dt.evaluate(f"window.korveld.feed('{line.strip()}')")
        deadline = time.monotonic() + 20
        while dt.evaluate("document.title") != args.title:
            if time.monotonic() > deadline:
                raise RuntimeError(f"the title never became {args.title!r}")
            time.sleep(0.05)
        for text in args.wait_text:
            deadline = time.monotonic() + 20
            while text not in dt.evaluate("window.korveld.text()"):
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the screen never showed {text!r}")
                time.sleep(0.05)
        for element in args.click:
            dt.evaluate(f"document.getElementById('{element}').click()")
        two_frames = ("new Promise(r => requestAnimationFrame(() =>"
                      " requestAnimationFrame(() => r(true))))")
        for ms in args.at:
            dt.evaluate(f"window.korveld.freeze({ms})")
            dt.evaluate(two_frames, await_promise=True)
            rect = dt.evaluate("(() => { const r = document.getElementById('screen')"
                               ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")
            shot = dt.call("Page.captureScreenshot", format="png",
                           clip={"x": rect[0], "y": rect[1], "width": 720, "height": 400,
                                 "scale": 1})
            import base64
            rgb, width, height = png_to_rgb(base64.b64decode(shot["data"]))
            if (width, height) != (720, 400):
                raise RuntimeError(f"screenshot is {width}x{height}, canvas {rect}")
            with open(os.path.join(args.out, f"shot-{ms}.rgb"), "wb") as f:
                f.write(rgb)
        if args.type_keys:
            for key, code, text, mods in json.loads(args.type_keys):
                params = {"key": key, "code": code, "modifiers": mods}
                if text:
                    params["text"] = text
                dt.call("Input.dispatchKeyEvent", type="keyDown" if text else "rawKeyDown",
                        **params)
                dt.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                        modifiers=mods)
        if args.sound:
            deadline = time.monotonic() + 20
            last = None
            while time.monotonic() < deadline:
                sound = dt.evaluate("window.korveld.sound()")
                if sound["queued"] == 0 and last is not None and sound["decoded"] == last["decoded"]:
                    break
                last = sound
                time.sleep(0.25)
            report = ("({ ...window.korveld.sound(),"
                      " title: document.getElementById('music').title })")
            with open(os.path.join(args.out, "sound.json"), "w") as f:
                json.dump(dt.evaluate(report), f)
            for path in args.then_feed:
                with open(path) as f:
                    for line in f:
                        if line.strip():
                            dt.evaluate(f"window.korveld.feed('{line.strip()}')")
            if args.then_feed:
                with open(os.path.join(args.out, "sound-then.json"), "w") as f:
                    json.dump(dt.evaluate(report), f)
        with open(os.path.join(args.out, "sent.txt"), "w") as f:
            f.write("\n".join(dt.evaluate("window.korveld.sent()")) + "\n")
        if args.play:
            phone = Phone(dt) if args.phone else None
            if phone:
                phone_ready(dt, phone)
            play(dt, json.loads(args.play), args.play_count, phone)
        return 0
    finally:
        browser.terminate()
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # one line on the failure, for the test's message
        print(f"chromium driver: {e}", file=sys.stderr)
        sys.exit(1)
