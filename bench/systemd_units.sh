#!/usr/bin/env bash
# The README's systemd units under a real systemd (run on demand, as root; not part of the
# suite): systemd as PID 1 of its own PID, mount, network and UTS namespaces, the unit files
# on a tmpfs over /etc/systemd/system, so nothing of the machine's own systemd is touched.
#   1. korveld-web.socket + korveld-web.service (KillMode=process): stopping the service
#      while a call is in flight turns /healthz to 503 at once, the call goes on until its
#      page closes, then the listener exits 0 and the socket unit keeps listening;
#   2. korveld.socket (Accept=yes) + korveld@.service (ExecStop waits for the call): with the
#      socket unit stopped a new caller is refused, and stopping the instance returns only
#      when its caller has hung up, the call whole.
#   bench/systemd_units.sh [BUILD_DIR]      (default: build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
korveld=$build/korveld
for tool in unshare nsenter socat curl /lib/systemd/systemd /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "systemd_units.sh: $tool is missing" >&2; exit 69; }
done
[ "$(id -u)" = 0 ] || { echo "systemd_units.sh: needs root (namespaces)" >&2; exit 77; }
/usr/bin/python3 -c 'import websocket' 2>/dev/null ||
    { echo "systemd_units.sh: python3-websocket is missing" >&2; exit 69; }

work=$(mktemp -d /tmp/korveld-systemd-XXXXXX)
init=
cleanup() {
    [ -n "$init" ] && kill -9 "$init" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# PID 1 of the namespaces: the units, then systemd with a target that wants only the two
# socket units.
cat >"$work/init.sh" <<EOF
#!/bin/bash
set -e
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /etc/systemd/system
mkdir -p /run/web-spool /run/telnet-spool
cd /etc/systemd/system
cat >korveld-units.target <<'U'
[Unit]
DefaultDependencies=no
Wants=korveld-web.socket korveld.socket
U
cat >korveld-web.socket <<'U'
[Unit]
DefaultDependencies=no
[Socket]
ListenStream=127.0.0.1:8023
U
cat >korveld-web.service <<'U'
[Unit]
DefaultDependencies=no
[Service]
ExecStart=$korveld --web systemd --outdir /run/web-spool
KillMode=process
TimeoutStopSec=245min
U
cat >korveld.socket <<'U'
[Unit]
DefaultDependencies=no
[Socket]
ListenStream=127.0.0.1:2323
Accept=yes
MaxConnections=100
U
cat >korveld@.service <<'U'
[Unit]
DefaultDependencies=no
[Service]
ExecStart=$korveld --telnet --outdir /run/telnet-spool --log /run/telnet-spool/korveld.log
StandardInput=socket
StandardOutput=socket
StandardError=null
ExecStop=/usr/bin/tail --pid=\${MAINPID} -f /dev/null
TimeoutStopSec=245min
U
ip link set lo up
exec /lib/systemd/systemd --system --unit=korveld-units.target
EOF
chmod +x "$work/init.sh"
setsid unshare --pid --fork --mount --net --uts --mount-proc "$work/init.sh" \
    >"$work/init.log" 2>&1 &
for _ in $(seq 100); do
    init=$(pgrep -f -- "--unit=korveld-units.target" || true)
    [ -n "$init" ] && break
    sleep 0.1
done
[ -n "$init" ] || { echo "systemd_units.sh: systemd did not start" >&2; exit 1; }
inside() { nsenter -t "$init" -m -p -n -u "$@"; }
for _ in $(seq 100); do
    inside curl -s -o /dev/null http://127.0.0.1:8023/healthz && break
    sleep 0.1
done

failed=0
check() { # check WHAT CONDITION...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

# 1. The web listener drains.
cat >"$work/hold.py" <<'EOF'
import sys, time, websocket
ws = websocket.create_connection("ws://127.0.0.1:8023/", subprotocols=["vga"],
                                 origin="http://127.0.0.1:8023", timeout=10)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    try:
        ws.settimeout(0.2)
        ws.recv()
    except websocket.WebSocketTimeoutException:
        pass
ws.close()
EOF
inside /usr/bin/python3 "$work/hold.py" 5 &
hold=$!
sleep 1
before=$(inside curl -s -w ' %{http_code}' http://127.0.0.1:8023/healthz)
inside systemctl stop --no-block korveld-web.service
sleep 0.3
draining=$(inside curl -s -w ' %{http_code}' http://127.0.0.1:8023/healthz)
state=$(inside systemctl show -p ActiveState --value korveld-web.service)
wait "$hold"
for _ in $(seq 100); do
    [ "$(inside systemctl show -p ActiveState --value korveld-web.service)" = inactive ] && break
    sleep 0.1
done
result=$(inside systemctl show -p Result,ExecMainStatus korveld-web.service | tr '\n' ' ')
weblog=$(inside cat /run/web-spool/korveld.log)
echo "health in a call: ${before//$'\n'/}; after stop: ${draining//$'\n'/}; unit: $state"
echo "unit when the call had ended: $result"
check "health 503 at once" grep -q "draining.* 503$" <<<"${draining//$'\n'/}"
check "the call went on while the unit stopped" test "$state" = deactivating
check "the listener exited 0 after the call" test "$result" = "Result=success ExecMainStatus=0 "
check "the call ended by its page" grep -q "end: hang-up (the page was closed)" <<<"$weblog"
check "the socket unit still listens" test \
    "$(inside systemctl show -p SubState --value korveld-web.socket)" = listening

# 2. A telnet call outlives its socket unit and its instance's stop.
(sleep 6) | inside socat - TCP:127.0.0.1:2323 >/dev/null 2>&1 &
caller=$!
sleep 1.5
inside systemctl stop korveld.socket
refused=0
inside socat -u TCP:127.0.0.1:2323 - </dev/null >/dev/null 2>&1 || refused=1
t0=$(date +%s%N)
inside systemctl stop 'korveld@*'
t1=$(date +%s%N)
wait "$caller" || true
telnetlog=$(inside cat /run/telnet-spool/korveld.log)
echo "instance stop returned after $(((t1 - t0) / 1000000)) ms"
check "a new caller refused with the socket unit stopped" test "$refused" = 1
check "the instance's stop waited for its caller (>= 4 s)" test $(((t1 - t0) / 1000000)) -ge 4000
check "the call ended by its caller's hang-up" grep -q "hang-up" <<<"$telnetlog"
exit "$failed"
