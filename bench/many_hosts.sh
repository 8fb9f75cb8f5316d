#!/usr/bin/env bash
# The proof of many hosts on one machine (run on demand, as root; not part of the suite):
# network namespaces on one bridge, a balancer running the real HAProxy (TCP mode,
# send-proxy-v2, health checks), four nodes each running korveld --telnet under
# systemd-socket-activate (one process per caller on the real socket, its own host name in
# a UTS namespace) and one shared spool, and one namespace of callers (bench/many_callers).
#   1. N callers at once through the balancer: every application in the spool exactly once,
#      byte-equal to its reference, no work file left;
#   2. the same with one node killed mid-run (SIGKILL of its listener and its callers): the
#      callers on the other nodes finish, the killed node's callers end as .APP.incomplete
#      once it is restarted (its first door recovers them), HAProxy stops sending callers to
#      it; the time until it marks the node down.
# Prints per-node CPU and peak RSS (GNU time around each door), key-to-screen latency
# through the balancer and directly, callers finished per second.
#   bench/many_hosts.sh [BUILD_DIR [CALLERS]]      (default: build, 250)
# Needs the [bench] packages of packages.txt: haproxy, socat, time (and systemd's
# systemd-socket-activate).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
callers=${2:-250}
korveld=$build/korveld
many=$build/bench/many_callers
for tool in haproxy socat systemd-socket-activate /usr/bin/time ip unshare; do
    command -v "$tool" >/dev/null || { echo "many_hosts.sh: $tool is missing" >&2; exit 69; }
done
[ "$(id -u)" = 0 ] || { echo "many_hosts.sh: needs root (network namespaces)" >&2; exit 77; }

work=$(mktemp -d /tmp/korveld-many-hosts-XXXXXX)
spool=$work/spool
mkdir -p "$spool"
chmod 755 "$work"
ns=kvmh
nodes=(n1 n2 n3 n4)
net=10.77.0
declare -A ip=([lb]=$net.2 [n1]=$net.11 [n2]=$net.12 [n3]=$net.13 [n4]=$net.14 [call]=$net.100)

cleanup() {
    for f in "$work"/*.pid; do
        [ -e "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    done
    sleep 0.3
    for x in sw lb "${nodes[@]}" call; do
        ip netns del "$ns-$x" 2>/dev/null || true
    done
}
trap cleanup EXIT

# The bridge in a namespace of its own; one veth from it into each namespace.
ip netns add "$ns-sw"
ip -n "$ns-sw" link add br0 type bridge
ip -n "$ns-sw" link set br0 up
for x in lb "${nodes[@]}" call; do
    ip netns add "$ns-$x"
    ip link add "v-$x" netns "$ns-sw" type veth peer name eth0 netns "$ns-$x"
    ip -n "$ns-sw" link set "v-$x" master br0 up
    ip -n "$ns-$x" addr add "${ip[$x]}/24" dev eth0
    ip -n "$ns-$x" link set eth0 up
    ip -n "$ns-$x" link set lo up
done

# A node: systemd-socket-activate accepting on port 2323, one korveld per connection on the
# connection's socket, under GNU time; its own host name, so its spool names are its own.
start_node() {
    local n=$1 port=$2 proxy=()
    if [ "$port" = 2323 ]; then
        proxy=(--proxy-protocol --proxy-from "${ip[lb]}/32")
    fi
    ip netns exec "$ns-$n" unshare --uts sh -c '
        hostname "$0"
        listen=$1 times=$2
        shift 2
        exec systemd-socket-activate -l "$listen" -a --inetd \
            /usr/bin/time -a -o "$times" -f "%e %U %S %M %x" "$@"' \
        "$n" "${ip[$n]}:$port" "$work/$n.times" \
        "$korveld" --telnet --outdir "$spool" --log "$work/$n.log" --idle 2 "${proxy[@]}" \
        >>"$work/$n.activate.log" 2>&1 &
    echo $! >"$work/$n-$port.pid"
    disown $!
}
for n in "${nodes[@]}"; do
    start_node "$n" 2323
done
# A direct door on n1 (no balancer, no PROXY protocol) for the reference and the latency
# without the balancer.
start_node n1 2424

cat >"$work/haproxy.cfg" <<CFG
global
    maxconn 4000
    stats socket $work/haproxy.sock mode 600 level admin
defaults
    mode tcp
    timeout connect 2s
    timeout client 30m
    timeout server 30m
    retries 2
    option redispatch
frontend telnet
    bind ${ip[lb]}:23
    default_backend korveld
backend korveld
    balance leastconn
    default-server check inter 1s fall 2 rise 2 send-proxy-v2 maxconn 100
    server n1 ${ip[n1]}:2323
    server n2 ${ip[n2]}:2323
    server n3 ${ip[n3]}:2323
    server n4 ${ip[n4]}:2323
CFG
ip netns exec "$ns-lb" haproxy -f "$work/haproxy.cfg" -D -p "$work/haproxy.pid"
sleep 3 # the first health checks

# The state of server $1 as HAProxy sees it (UP, DOWN, ...).
server_state() {
    echo "show stat" | socat - "UNIX-CONNECT:$work/haproxy.sock" |
        awk -F, -v s="$1" '$1 == "korveld" && $2 == s { print $18 }'
}
for n in "${nodes[@]}"; do
    echo "$n: $(server_state "$n")"
done

in_callers() { ip netns exec "$ns-call" "$@"; }

# Couriers: their application is written in two parts, so a caller cut in the board form
# leaves a work file with the first.
echo "== the reference (one caller, directly to n1) and one caller through the balancer"
in_callers "$many" --connect "${ip[n1]}:2424" --spool "$spool" --template "$work/template" \
    --reference --courier
in_callers "$many" --connect "${ip[lb]}:23" --spool "$spool" --template "$work/template" \
    --callers 1 --prefix Z --courier | grep -E "key to screen|wrong"
rm -f "$spool"/*.APP
for n in "${nodes[@]}"; do : >"$work/$n.times"; done

# CPU and peak RSS of the doors of each node since its times file was emptied.
node_usage() {
    for n in "${nodes[@]}"; do
        awk -v n="$n" '
            NF == 5 && $5 == 64 { checks++; check_cpu += $2 + $3; next }
            NF == 5 { k++; cpu += $2 + $3; if ($4 > rss) rss = $4; sum += $4 }
            END { if (k) printf "  %s: %d doors, CPU %.2f s (%.3f s each), peak RSS %.1f MB max, %.1f MB mean; %d health checks refused, CPU %.2f s\n",
                                n, k, cpu, cpu / k, rss / 1024, sum / k / 1024, checks, check_cpu
                  else printf "  %s: no doors; %d health checks refused\n", n, checks }' "$work/$n.times"
    done
}

echo "== $callers callers at once through the balancer"
in_callers "$many" --connect "${ip[lb]}:23" --spool "$spool" --template "$work/template" \
    --callers "$callers" --prefix A --ramp-ms 5000 --courier || echo "run 1: FAILED"
node_usage

echo "== $callers callers again, node n2 killed mid-run"
rm -f "$spool"/*.APP "$spool"/*.incomplete
for n in "${nodes[@]}"; do : >"$work/$n.times"; done
cat >"$work/kill-n2.sh" <<KILL
#!/usr/bin/env bash
# SIGKILL of n2's listener, every process under it (GNU time and its door); then the time
# until HAProxy marks n2 down.
set -u
listener=\$(cat "$work/n2-2323.pid")
# n2's doors and the GNU time around each: the processes with n2's log as an argument
# (one grep over every command line, so the list is taken at once).
t0=\$(date +%s.%N)
victims=\$(grep -lzxF -- "$work/n2.log" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3)
killed=0
for pid in \$listener \$victims; do
    kill -KILL "\$pid" 2>/dev/null && killed=\$((killed + 1))
done
echo "killed n2: its listener and \$((killed - 1)) processes of its doors (GNU time and korveld) in \$(awk -v a="\$t0" -v b="\$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s" >&2
while :; do
    state=\$(echo "show stat" | socat - "UNIX-CONNECT:$work/haproxy.sock" |
             awk -F, '\$1 == "korveld" && \$2 == "n2" { print \$18 }')
    case \$state in DOWN*) break ;; esac
    sleep 0.05
done
t1=\$(date +%s.%N)
echo "HAProxy marked n2 \$state \$(awk -v a="\$t0" -v b="\$t1" 'BEGIN { printf "%.2f", b - a }') s after the kill" >&2
KILL
cat >"$work/restart-n2.sh" <<RESTART
#!/usr/bin/env bash
# n2 back; HAProxy's next health check starts a door there, which recovers the work files
# the killed doors left. Waits until none is left (at most 20 s).
set -u
$(declare -f start_node)
$(declare -p ip ns work korveld spool)
start_node n2 2323
for i in \$(seq 200); do
    ls "$spool"/.korveld-*-n2-*.part >/dev/null 2>&1 || break
    sleep 0.1
done
t0=\$(date +%s.%N)
until echo "show stat" | socat - "UNIX-CONNECT:$work/haproxy.sock" |
      awk -F, '\$1 == "korveld" && \$2 == "n2" { print \$18 }' | grep -q '^UP'; do
    sleep 0.05
done
echo "HAProxy marked n2 UP \$(awk -v a="\$t0" -v b="\$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after its restart" >&2
echo "n2 restarted; work files of n2 left: \$(ls "$spool"/.korveld-*-n2-*.part 2>/dev/null | wc -l); logged as recovered: \$(grep -c 'application of dead process' "$work/n2.log")" >&2
RESTART
chmod +x "$work/kill-n2.sh" "$work/restart-n2.sh"
in_callers "$many" --connect "${ip[lb]}:23" --spool "$spool" --template "$work/template" \
    --callers "$callers" --prefix B --ramp-ms 5000 --kill-after-ms 3000 --courier \
    --kill-command "$work/kill-n2.sh" --after-command "$work/restart-n2.sh" || echo "run 2: FAILED"
node_usage
for n in "${nodes[@]}"; do
    echo "$n: $(server_state "$n")"
done
echo "logs and spool: $work (removed at the end; set KEEP=1 to keep them)"
if [ "${KEEP:-0}" = 1 ]; then
    trap - EXIT
    cleanup
    echo "kept $work"
else
    cleanup
    trap - EXIT
    rm -rf "$work"
fi
