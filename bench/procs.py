"""What the browser benchmarks read of processes from /proc: their trees, CPU ticks and
memory, and a free port to start a server on."""

import os
import socket


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name (state first); None when the
    process has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if fields:
                parents.setdefault(int(fields[1]), []).append(int(entry))
    return parents


def children(pid):
    """The processes whose parent is pid."""
    return _parents().get(pid, [])


def descendants(pid):
    """Every process below pid."""
    parents, out, todo = _parents(), [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def ticks(pids, reaped=False):
    """utime + stime of the processes (and of their reaped children, if asked), in clock
    ticks; a process that has gone counts 0."""
    total = 0
    for pid in pids:
        fields = _stat_fields(pid)
        if fields:
            total += int(fields[11]) + int(fields[12])
            if reaped:
                total += int(fields[13]) + int(fields[14])
    return total


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
