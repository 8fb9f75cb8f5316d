#!/usr/bin/python3
"""A WebSocket client for the listener's tests, one check a run; prints one result line.

  busy URL ORIGIN     holds one call open, opens a second: its screen text and close code
  origin URL ORIGIN   opens a call with this Origin: "open" or "refused"
  big URL ORIGIN      sends a message beyond the limit: the close code
  deflate HOST PORT   asks for permessage-deflate: the extension the answer names
  shows URL ORIGIN T  reads the screen until it shows the text T: "shown", or "not shown"
  fade URL ORIGIN M   sends the Motion setting M (0 or 1) at once, then counts the Colours
                      records from the message that first shows the main menu through the
                      next second: the steps of the menu's fade-in
  sound URL ORIGIN L [STALL]
                      a page that says Listen L (0 or 1; - says nothing) and reads for 3 s;
                      with STALL it then reads nothing for STALL s (a slow caller: its
                      receive buffer is small) and reads on for 3 s more. Prints the
                      SoundStart records, the frames, the gaps in their numbers and the frames
                      after the stall
  chooser URL ORIGIN  a page that listens, goes to the song chooser, presses Enter on the song
                      that plays, then chooses the silence: prints the SoundStart records
                      after the first Enter and whether a SoundStop came, and the frames
                      after it
  telnet URL ORIGIN   a BBS web terminal: waits for the main menu in the telnet stream,
                      presses Esc twice, prints what it saw and the close code

Exit status 77 when python3-websocket is missing.
"""

import socket
import sys
import time

try:
    import websocket
except ImportError:
    print("skipped: python3-websocket is not installed")
    sys.exit(77)

# This version of the library takes 1012-1014 (registered since) for broken close frames.
websocket.ABNF._is_valid_close_status = staticmethod(lambda code: 1000 <= code < 5000)


def connect(url, origin):
    return websocket.create_connection(url, subprotocols=["vga"], origin=origin, timeout=10)


def records(m):
    """(tag, offset) of each record of the program's message `m`, up to the first it does
    not know."""
    i = 0
    while i < len(m):
        tag = m[i]
        yield tag, i
        if tag == 1:
            i += 3
        elif tag == 2:
            i += 3 + 3 * bin(m[i + 1] | m[i + 2] << 8).count("1")
        elif tag == 3:
            i += 5 + 2 * (m[i + 3] | m[i + 4] << 8)
        elif tag == 4:
            i += 5
        elif tag in (5, 9):
            i += 1
        elif tag == 6:
            i += 1 + 4096 + 512
        elif tag == 7:
            count = m[i + 5]
            i += 6
            for _ in range(count):
                i += 2 + (m[i] | m[i + 1] << 8)
        elif tag == 8:
            i += 7
        else:
            return


def screen_text(messages):
    """The characters of the Cells records of `messages`, as ASCII."""
    screen = Screen()
    for m in messages:
        screen.take(m)
    return " ".join(screen.text().split())


def close_code(ws):
    try:
        while True:
            op, frame = ws.recv_data(control_frame=True)
            if op == websocket.ABNF.OPCODE_CLOSE:
                return int.from_bytes(frame[:2], "big") if len(frame) >= 2 else 0
    except Exception:
        return -1


def colours_records(message):
    """How many Colours records `message` holds."""
    return sum(1 for tag, _ in records(message) if tag == 2)


def sound_records(message, seen):
    """Adds the sound records of `message` to `seen`: "start", "stop", and (first, count) of
    frames."""
    for tag, i in records(message):
        if tag == 7:
            seen.append((int.from_bytes(message[i + 1:i + 5], "little"), message[i + 5]))
        elif tag == 8:
            seen.append("start")
        elif tag == 9:
            seen.append("stop")


class Screen:
    """The characters of the cells, as the Cells records of the messages leave them."""

    def __init__(self):
        self.cells = bytearray(b" " * 2000)

    def take(self, m):
        for tag, i in records(m):
            if tag == 3:
                first, count = m[i + 1] | m[i + 2] << 8, m[i + 3] | m[i + 4] << 8
                for k in range(count):
                    self.cells[first + k] = m[i + 5 + 2 * k]

    def text(self):
        return self.cells.decode("latin-1")

    def marker_row(self, column):
        """The row (1-25) whose cell at `column` holds the menus' marker, 0xED."""
        for row in range(1, 26):
            if self.cells[(row - 1) * 80 + column - 1] == 0xED:
                return row
        return 0


def read_for(ws, seconds, seen):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ws.settimeout(max(0.05, end - time.monotonic()))
        try:
            sound_records(ws.recv(), seen)
        except websocket.WebSocketTimeoutException:
            pass


def main():
    what = sys.argv[1]
    if what == "busy":
        first = connect(sys.argv[2], sys.argv[3])
        first.recv()
        second = connect(sys.argv[2], sys.argv[3])
        messages = []
        code = -1
        while True:
            op, frame = second.recv_data(control_frame=True)
            if op == websocket.ABNF.OPCODE_CLOSE:
                code = int.from_bytes(frame[:2], "big")
                break
            if op == websocket.ABNF.OPCODE_BINARY:
                messages.append(frame)
        print(f"{screen_text(messages)} / {code}")
        first.close()
    elif what == "origin":
        try:
            connect(sys.argv[2], sys.argv[3]).close()
            print("open")
        except websocket.WebSocketException:
            print("refused")
    elif what == "big":
        ws = connect(sys.argv[2], sys.argv[3])
        ws.send_binary(b"\x13" + b"x" * (300 * 1024))
        print(close_code(ws))
    elif what == "shows":
        ws = connect(sys.argv[2], sys.argv[3])
        messages = []
        deadline = time.monotonic() + 10
        shown = False
        while not shown and time.monotonic() < deadline:
            try:
                messages.append(ws.recv())
            except websocket.WebSocketTimeoutException:
                break
            shown = sys.argv[4] in screen_text(messages)
        print("shown" if shown else "not shown")
        ws.close()
    elif what == "fade":
        ws = connect(sys.argv[2], sys.argv[3])
        ws.send_binary(bytes([0x14, int(sys.argv[4])]))
        messages = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "lost in sp" not in screen_text(messages):
            messages.append(ws.recv())
        steps = colours_records(messages[-1]) if messages else 0
        ws.settimeout(0.2)
        quiet_until = time.monotonic() + 1
        while time.monotonic() < quiet_until:
            try:
                steps += colours_records(ws.recv())
            except websocket.WebSocketTimeoutException:
                pass
        print(f"{steps} fade steps" if messages else "no menu")
        ws.close()
    elif what == "sound":
        stall = float(sys.argv[5]) if len(sys.argv) > 5 else 0
        opts = [(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)] if stall else []
        ws = websocket.create_connection(sys.argv[2], subprotocols=["vga"], origin=sys.argv[3],
                                         timeout=10, sockopt=opts)
        if sys.argv[4] != "-":
            ws.send_binary(bytes([0x15, int(sys.argv[4])]))
        seen = []
        read_for(ws, 3, seen)
        before = len(seen)
        if stall:
            time.sleep(stall)
            read_for(ws, 3, seen)
        frames = [r for r in seen if isinstance(r, tuple)]
        gaps = sum(1 for a, b in zip(frames, frames[1:]) if b[0] != a[0] + a[1])
        after = sum(r[1] for r in seen[before:] if isinstance(r, tuple))
        print(f"starts {seen.count('start')} frames {sum(r[1] for r in frames)} gaps {gaps} "
              f"after {after}")
        ws.close()
    elif what == "chooser":
        ws = connect(sys.argv[2], sys.argv[3])
        ws.send_binary(bytes([0x15, 1]))
        screen, seen = Screen(), []
        last_screen = [time.monotonic()]

        def read_until(check, seconds):
            end = time.monotonic() + seconds
            while not check() and time.monotonic() < end:
                ws.settimeout(max(0.05, min(0.1, end - time.monotonic())))
                try:
                    m = ws.recv()
                except websocket.WebSocketTimeoutException:
                    continue
                screen.take(m)
                if m and m[0] not in (7, 8, 9):
                    last_screen[0] = time.monotonic()
                sound_records(m, seen)

        def settled():  # no screen message for 300 ms: the fades are over
            return time.monotonic() - last_screen[0] > 0.3

        def press(code):
            # A menu takes the last of the keys waiting, so each key waits for the last.
            c = code.encode()
            ws.send_binary(bytes([0x11, 0, len(c)]) + c + c)
            read_until(lambda: False, 0.15)

        read_until(lambda: "lost in sp" in screen.text(), 10)
        read_until(settled, 5)
        for code in ("ArrowDown", "ArrowDown", "Enter"):
            press(code)
        read_until(lambda: "EnJoY" in screen.text() and screen.marker_row(28) != 0, 10)
        read_until(settled, 5)
        seen.clear()
        press("Enter")  # the song that plays, again from its start
        read_until(lambda: False, 1)
        starts = seen.count("start")
        for _ in range(screen.marker_row(28) - 19 + 1):
            press("ArrowUp")  # up through the songs and round to the silence below them
        read_until(lambda: screen.marker_row(28) == 24, 5)
        seen.clear()
        press("Enter")
        read_until(lambda: False, 1.5)
        stop = seen.count("stop") == 1 and seen[0] == "stop"
        frames = sum(r[1] for r in seen if isinstance(r, tuple))
        print(f"starts {starts} stop {stop} frames after {frames}")
        ws.close()
    elif what == "telnet":
        ws = websocket.create_connection(sys.argv[2], subprotocols=["telnet"],
                                         origin=sys.argv[3], timeout=10)
        stream = b""
        code = -1
        pressed = 0
        while True:
            try:
                op, frame = ws.recv_data(control_frame=True)
            except websocket.WebSocketTimeoutException:
                break
            if op == websocket.ABNF.OPCODE_CLOSE:
                code = int.from_bytes(frame[:2], "big")
                break
            stream += frame
            if pressed == 0 and b"lost in sp" in stream:
                ws.send_binary(b"\x1b")
                pressed = 1
        menu = b"lost in sp" in stream
        telnet = b"\xff\xfb\x01" in stream  # IAC WILL ECHO: the door's telnet greeting
        print(f"menu {menu} telnet {telnet} / {code}")
    elif what == "deflate":
        s = socket.create_connection((sys.argv[2], int(sys.argv[3])), timeout=10)
        s.sendall(("GET / HTTP/1.1\r\nHost: {0}:{1}\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: vga\r\n"
                   "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
                   "\r\n").format(sys.argv[2], sys.argv[3]).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += s.recv(4096)
        for line in answer.decode("latin-1").split("\r\n"):
            if line.lower().startswith("sec-websocket-extensions:"):
                print(line.split(":", 1)[1].strip().split(";")[0])
                return 0
        print("none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
