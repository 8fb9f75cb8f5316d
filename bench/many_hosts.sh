#!/usr/bin/env bash
# The proof of many hosts on one machine (run on demand, as root; not part of the suite):
# network namespaces on one bridge, a balancer running the real HAProxy (telnet in TCP mode
# with send-proxy-v2; the browser's WebSocket in HTTP mode with send-proxy-v2, an httpchk of
# /healthz and check-send-proxy), four nodes each running korveld --telnet under
# systemd-socket-activate -a (one process per caller on the real socket) and korveld --web
# systemd under systemd-socket-activate (the listening socket handed over as a socket unit
# does; a process per connection), each node with its own host name in a UTS namespace,
# one shared spool, and a namespace of callers (bench/many_callers: half of them telnet,
# half the page's `vga` WebSocket).
#   1. N callers at once through the balancer: every application in the spool exactly once,
#      byte-equal to its reference, no work file left;
#   2. the same with one node killed mid-run (SIGKILL of its listeners and its callers): the
#      callers on the other nodes finish, the killed node's callers end as .APP.incomplete
#      once it is restarted (its web listener, and the first door a health check starts,
#      recover them), HAProxy stops sending callers to it; the time until it marks the node
#      down in each backend; every caller that did not finish must have been given n2 (by
#      its own port in HAProxy's log). KILLS=K repeats this K times;
#   3. with DELAY=MS+JITTER (e.g. 20+5), the callers again from a second namespace whose only
#      link goes to the balancer through two vde_switch instances and a wirefilter that delays
#      each frame by MS ± JITTER milliseconds each way (this kernel has no netem); the balancer
#      routes that namespace's direct connections to the nodes, so both paths cross the link.
# Prints per-node CPU and peak RSS (GNU time around each door and each web listener, the peak
# of each web caller's process sampled from /proc), key-to-screen latency through the
# balancer and directly for each kind of caller, callers finished per second.
#   [KILLS=K] [DELAY=MS+JITTER] bench/many_hosts.sh [BUILD_DIR [CALLERS]]
#       (default: build, 250 callers, one kill run, no delay)
# Needs the [bench] packages of packages.txt: haproxy, socat, time, vde2 (and systemd's
# systemd-socket-activate).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
callers=${2:-250}
web_callers=$((callers / 2))
telnet_callers=$((callers - web_callers))
kills=${KILLS:-1}
delay=${DELAY:-}
korveld=$build/korveld
many=$build/bench/many_callers
tools=(haproxy socat systemd-socket-activate /usr/bin/time ip unshare)
[ -z "$delay" ] || tools+=(vde_switch wirefilter)
for tool in "${tools[@]}"; do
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
far=10.77.1
declare -A ip=([lb]=$net.2 [n1]=$net.11 [n2]=$net.12 [n3]=$net.13 [n4]=$net.14 [call]=$net.100
               [lbw]=$far.2 [callw]=$far.100)

cleanup() {
    # A web listener and its callers first: GNU time around it does not pass a signal on.
    for f in "$work"/*-802[34].pid; do
        [ -e "$f" ] || continue
        for l in $(pgrep -P "$(cat "$f")"); do
            kill -KILL $(pgrep -P "$l") "$l" 2>/dev/null || true
        done
    done
    for f in "$work"/*.pid; do
        [ -e "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    done
    sleep 0.3
    for x in sw lb "${nodes[@]}" call callw; do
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

# The far callers: a tap device in their namespace and one in the balancer's, each on a
# vde_switch of its own, the two switches joined by a wirefilter that delays every frame.
# The balancer routes between the far callers and the nodes.
if [ -n "$delay" ]; then
    ip netns add "$ns-callw"
    ip -n "$ns-callw" link set lo up
    for x in callw lb; do
        ip netns exec "$ns-$x" vde_switch -t tap0 -s "$work/vde-$x" -d -p "$work/vde-$x.pid" \
            >>"$work/vde.log" 2>&1
        for _ in $(seq 50); do
            ip -n "$ns-$x" link show tap0 >/dev/null 2>&1 && break
            sleep 0.1
        done
    done
    ip -n "$ns-callw" addr add "${ip[callw]}/24" dev tap0
    ip -n "$ns-callw" link set tap0 up
    ip -n "$ns-callw" route add default via "${ip[lbw]}"
    ip -n "$ns-lb" addr add "${ip[lbw]}/24" dev tap0
    ip -n "$ns-lb" link set tap0 up
    ip netns exec "$ns-lb" sysctl -qw net.ipv4.ip_forward=1
    for n in "${nodes[@]}"; do
        ip -n "$ns-$n" route add "$far.0/24" via "${ip[lb]}"
    done
    wirefilter -v "$work/vde-callw:$work/vde-lb" -d "$delay" --daemon \
        --pidfile "$work/wirefilter.pid" >>"$work/vde.log" 2>&1
fi

# A node's telnet: systemd-socket-activate accepting on port 2323, one korveld per
# connection on the connection's socket, under GNU time; its own host name, so its spool
# names are its own.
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
# A node's browser listener under GNU time (one line for the listener and every process it
# forked, when it exits): on port 8023 behind the balancer, its socket handed over by
# systemd-socket-activate as a socket unit does (korveld --web systemd, started by the first
# connection); on 8024 without the balancer, its own.
start_web() {
    local n=$1 port=$2 listen=()
    if [ "$port" = 8023 ]; then
        listen=(systemd-socket-activate -l "${ip[$n]}:$port" "$korveld" --web systemd
                --proxy-protocol --proxy-from "${ip[lb]}/32")
    else
        listen=("$korveld" --web "${ip[$n]}:$port")
    fi
    ip netns exec "$ns-$n" unshare --uts sh -c '
        hostname "$0"
        times=$1
        shift
        exec /usr/bin/time -a -o "$times" -f "%e %U %S %M %x" "$@"' \
        "$n" "$work/$n.web.times" "${listen[@]}" \
        --outdir "$spool" --log "$work/$n.log" --idle 2 --max-callers 64 \
        >>"$work/$n.web.out" 2>&1 &
    echo $! >"$work/$n-$port.pid"
    disown $!
}
# SIGTERM to a web listener (GNU time's child): it drains and exits once its calls ended.
# (Its GNU time may stay a zombie for a while when nobody waits for it.)
stop_web() {
    local listener
    listener=$(pgrep -P "$(cat "$work/$1-$2.pid")" || true)
    [ -z "$listener" ] && return
    kill -TERM "$listener"
    while kill -0 "$listener" 2>/dev/null; do sleep 0.05; done
}
for n in "${nodes[@]}"; do
    start_node "$n" 2323
    start_web "$n" 8023
done
# A direct door and web listener on n1 (no balancer, no PROXY protocol) for the reference
# and the latency without the balancer.
start_node n1 2424
start_web n1 8024

cat >"$work/haproxy.cfg" <<CFG
global
    maxconn 4000
    stats socket $work/haproxy.sock mode 600 level admin
    log 127.0.0.1:5140 local0 info
defaults
    mode tcp
    log global
    option tcplog
    timeout connect 2s
    timeout client 30m
    timeout server 30m
    retries 2
    option redispatch
frontend telnet
    bind :23
    default_backend korveld
backend korveld
    balance leastconn
    default-server check inter 1s fall 2 rise 2 send-proxy-v2 maxconn 100
    server n1 ${ip[n1]}:2323
    server n2 ${ip[n2]}:2323
    server n3 ${ip[n3]}:2323
    server n4 ${ip[n4]}:2323
frontend web
    mode http
    option httplog
    bind :80
    timeout client 30m
    timeout http-request 10s
    default_backend korveld_web
backend korveld_web
    mode http
    balance leastconn
    timeout server 30m
    timeout tunnel 30m
    option httpchk GET /healthz
    http-check expect status 200
    default-server check inter 1s fall 2 rise 2 send-proxy-v2 check-send-proxy maxconn 64
    server n1 ${ip[n1]}:8023
    server n2 ${ip[n2]}:8023
    server n3 ${ip[n3]}:8023
    server n4 ${ip[n4]}:8023
CFG
# HAProxy's log lines (state changes, each session's end) over UDP on the balancer's own
# loopback.
ip netns exec "$ns-lb" socat -u UDP-RECV:5140,bind=127.0.0.1 "OPEN:$work/haproxy.log,creat,append" &
echo $! >"$work/haproxy-log.pid"
ip netns exec "$ns-lb" haproxy -f "$work/haproxy.cfg" -D -p "$work/haproxy.pid"
sleep 3 # the first health checks

# The state of server $2 of backend $1 as HAProxy sees it (UP, DOWN, ...).
server_state() {
    echo "show stat" | socat - "UNIX-CONNECT:$work/haproxy.sock" |
        awk -F, -v b="$1" -v s="$2" '$1 == b && $2 == s { print $18 }'
}
states() {
    for n in "${nodes[@]}"; do
        echo "$n: telnet $(server_state korveld "$n"), web $(server_state korveld_web "$n")"
    done
}
# Until every node is UP in both backends, after a check interval has passed (at most 10 s).
await_up() {
    sleep 1.2
    for _ in $(seq 200); do
        states | grep -qvE '^n[0-9]: telnet UP, web UP$' || return 0
        sleep 0.05
    done
    states
}
states

# many_callers from the namespace $1 (call, or callw across the delayed link), couriers
# checked against the reference.
callers_in() {
    local x=$1
    shift
    ip netns exec "$ns-$x" "$many" --spool "$spool" --template "$work/template" --courier "$@"
}

# Couriers: their application is written in two parts, so a caller cut in the board form
# leaves a work file with the first.
echo "== the reference: one telnet caller directly to n1, then one browser caller (the same answers, the same file)"
callers_in call --connect "${ip[n1]}:2424" --reference
rm -f "$spool"/*.APP
ip netns exec "$ns-call" "$many" --web-connect "${ip[n1]}:8024" --spool "$spool" --template "$work/template.web" \
    --courier --reference
cmp "$work/template" "$work/template.web" && echo "the browser caller's application is byte-equal to the telnet caller's"
echo "== one caller of each kind through the balancer"
callers_in call --connect "${ip[lb]}:23" --callers 1 --prefix Z | grep -E "key to screen|wrong"
callers_in call --web-connect "${ip[lb]}:80" --web-callers 1 --prefix Y | grep -E "key to screen|wrong"

# Starts a proof: no application in the spool, the times files empty, the logs' lengths
# noted.
begin_proof() {
    rm -f "$spool"/*.APP "$spool"/*.incomplete
    for n in "${nodes[@]}"; do
        : >"$work/$n.times"
        : >"$work/$n.web.times"
        wc -l <"$work/$n.log" >"$work/$n.log.mark"
    done
    : >"$work/rss.samples"
    wc -l <"$work/haproxy.log" >"$work/haproxy.log.mark"
    # The peak memory of each web caller's process, sampled while it runs.
    (
        set +e
        while :; do
            for n in "${nodes[@]}"; do
                timer=$(cat "$work/$n-8023.pid")
                for l in $(pgrep -P "$timer"); do
                    for p in $(pgrep -P "$l"); do
                        awk -v n="$n" -v p="$p" '/^VmHWM/ { print n, p, $2 }' \
                            "/proc/$p/status" 2>/dev/null
                    done
                done
            done >>"$work/rss.samples"
            sleep 0.5
        done
    ) &
    echo $! >"$work/sampler.pid"
}
# Ends a proof: the web listeners drain and exit (GNU time writes their line), come back,
# and every node is UP again; then the CPU and peak RSS of each node since begin_proof.
end_proof() {
    kill "$(cat "$work/sampler.pid")"
    rm -f "$work/sampler.pid"
    for n in "${nodes[@]}"; do
        local before
        before=$(grep -c "listening: systemd," "$work/$n.log" || true)
        stop_web "$n" 8023
        start_web "$n" 8023
        for _ in $(seq 200); do
            [ "$(grep -c "listening: systemd," "$work/$n.log")" -gt "$before" ] && break
            sleep 0.05
        done
    done
    await_up
    for n in "${nodes[@]}"; do
        awk -v n="$n" '
            NF == 5 && $5 == 64 { checks++; check_cpu += $2 + $3; next }
            NF == 5 { k++; cpu += $2 + $3; if ($4 > rss) rss = $4; sum += $4 }
            END { if (k) printf "  %s telnet: %d doors, CPU %.2f s (%.3f s each), peak RSS %.1f MB max, %.1f MB mean; %d health checks refused, CPU %.2f s\n",
                                n, k, cpu, cpu / k, rss / 1024, sum / k / 1024, checks, check_cpu
                  else printf "  %s telnet: no doors; %d health checks refused\n", n, checks }' "$work/$n.times"
        # The web calls that ended (a killed listener's calls have no time line).
        tail -n +"$(($(cat "$work/$n.log.mark") + 1))" "$work/$n.log" | awk '
            / start: caller .*, web, / { web[$6] = 1 }
            / end: / && ($6 in web) { print substr($6, 1, length($6) - 1) }' | sort -u >"$work/$n.web.pids"
        calls=$(wc -l <"$work/$n.web.pids")
        awk -v n="$n" -v calls="$calls" '
            FILENAME ~ /pids$/ { caller[$1] = 1; next }
            FILENAME ~ /samples$/ { if ($1 == n && ($2 in caller) && $3 > peak[$2]) peak[$2] = $3; next }
            NF == 5 { cpu += $2 + $3; if ($4 > rss) rss = $4; listeners++ }
            END {
                for (p in peak) { k++; sum += peak[p]; if (peak[p] > top) top = peak[p] }
                printf "  %s web: %d calls, CPU %.2f s (%.3f s a call, listener and health checks included) in %d listener runs, peak RSS %.1f MB max; the callers'\'' processes: %.1f MB mean, %.1f MB max (%d sampled)\n",
                       n, calls, cpu, calls ? cpu / calls : 0, listeners, rss / 1024, k ? sum / k / 1024 : 0, top / 1024, k }' \
            "$work/$n.web.pids" "$work/rss.samples" "$work/$n.web.times"
    done
}

echo "== $callers callers at once through the balancer: $telnet_callers telnet, $web_callers browser"
begin_proof
callers_in call --connect "${ip[lb]}:23" --web-connect "${ip[lb]}:80" --callers "$telnet_callers" \
    --web-callers "$web_callers" --prefix A --ramp-ms 5000 || echo "run 1: FAILED"
end_proof

echo "== $web_callers browser callers alone through the balancer (the callers' own cost)"
begin_proof
callers_in call --web-connect "${ip[lb]}:80" --web-callers "$web_callers" --prefix W --ramp-ms 2500 ||
    echo "browser run: FAILED"
end_proof

cat >"$work/kill-n2.sh" <<KILL
#!/usr/bin/env bash
# SIGKILL of n2's listeners and every process under them (GNU time, its doors, the web
# listener's callers); then the time until HAProxy marks n2 down in each backend.
set -u
work=$work
t0=\$(date +%s.%N)
# Every process of n2: those with n2's log as an argument (one grep over every command
# line, so the list is taken at once).
victims=\$(grep -lzxF -- "$work/n2.log" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3)
killed=0
for pid in \$(cat "$work/n2-2323.pid") \$victims; do
    kill -KILL "\$pid" 2>/dev/null && killed=\$((killed + 1))
done
echo "killed n2: \$killed processes (its listeners, its doors and web callers, the GNU time around them) in \$(awk -v a="\$t0" -v b="\$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s" >&2
$(declare -f server_state)
telnet_down= web_down=
while [ -z "\$telnet_down" ] || [ -z "\$web_down" ]; do
    now=\$(awk -v a="\$t0" -v b="\$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    [ -z "\$telnet_down" ] && case \$(server_state korveld n2) in DOWN*) telnet_down=\$now ;; esac
    [ -z "\$web_down" ] && case \$(server_state korveld_web n2) in DOWN*) web_down=\$now ;; esac
    sleep 0.05
done
echo "HAProxy marked n2 DOWN \$telnet_down s (telnet) and \$web_down s (web) after the kill" >&2
KILL
cat >"$work/restart-n2.sh" <<RESTART
#!/usr/bin/env bash
# n2 back: its web listener recovers the work files the killed processes left as it starts,
# and so does the first door a health check starts. Waits until none is left (at most 20 s)
# and n2 is up in both backends.
set -u
$(declare -f start_node start_web server_state)
$(declare -p ip ns work korveld spool)
t0=\$(date +%s.%N)
start_node n2 2323
start_web n2 8023
for i in \$(seq 200); do
    ls "$spool"/.korveld-*-n2-*.part >/dev/null 2>&1 || break
    sleep 0.1
done
until server_state korveld n2 | grep -q '^UP' && server_state korveld_web n2 | grep -q '^UP'; do
    sleep 0.05
done
echo "HAProxy marked n2 UP in both backends \$(awk -v a="\$t0" -v b="\$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after its restart" >&2
echo "n2 restarted; work files of n2 left: \$(ls "$spool"/.korveld-*-n2-*.part 2>/dev/null | wc -l); logged as recovered: \$(grep -c 'application of dead process' "$work/n2.log")" >&2
RESTART
chmod +x "$work/kill-n2.sh" "$work/restart-n2.sh"
# The server HAProxy gave each caller that did not finish, from its log line (by the
# caller's own port): every one of them must have been on n2.
cut_servers() {
    sleep 0.5 # the last sessions' log lines
    sed -n 's/.*, port \([0-9]*\), started .* did not finish.*/\1/p' "$1" | while read -r port; do
        tail -n +"$(($(cat "$work/haproxy.log.mark") + 1))" "$work/haproxy.log" |
            grep -E " 10\.77\.[01]\.100:$port " | grep -oE ' korveld(_web)?/[^ ]+' | tail -1 |
            grep . || echo " unknown/no-log-line"
    done | sort | uniq -c | awk '
        { printf "  callers that did not finish, by the server HAProxy gave them: %s %d\n", $2, $1
          if ($2 !~ /\/n2$/) other += $1 }
        END { if (other) printf "  FAILED: %d callers that did not finish were on live nodes\n", other }'
}
# A run of all callers from namespace $1 to the balancer's address $2 with n2 killed $4 ms
# in; its output in $work/kill-$3.out.
kill_run() {
    local prefix
    prefix=$(echo "$3" | tr 1-9w B-JU)
    begin_proof
    callers_in "$1" --connect "$2:23" --web-connect "$2:80" \
        --callers "$telnet_callers" --web-callers "$web_callers" --prefix "${prefix:0:1}" \
        --ramp-ms 5000 --kill-after-ms "$4" \
        --kill-command "$work/kill-n2.sh" --after-command "$work/restart-n2.sh" \
        >"$work/kill-$3.out" || echo "kill run $3: FAILED" >>"$work/kill-$3.out"
    cat "$work/kill-$3.out"
    cut_servers "$work/kill-$3.out"
    end_proof
    states
}
for k in $(seq "$kills"); do
    echo "== $callers callers again, node n2 killed mid-run (kill run $k of $kills)"
    kill_run call "${ip[lb]}" "$k" 3000
done

if [ -n "$delay" ]; then
    echo "== delay on the far callers' link: wirefilter -d $delay (each way)"
    echo "-- one caller of each kind directly to n1 (through the link and the balancer's routing)"
    callers_in callw --connect "${ip[n1]}:2424" --callers 1 --prefix P | grep -E "key to screen|wrong"
    callers_in callw --web-connect "${ip[n1]}:8024" --web-callers 1 --prefix Q | grep -E "key to screen|wrong"
    echo "-- one caller of each kind through the balancer"
    callers_in callw --connect "${ip[lbw]}:23" --callers 1 --prefix R | grep -E "key to screen|wrong"
    callers_in callw --web-connect "${ip[lbw]}:80" --web-callers 1 --prefix S | grep -E "key to screen|wrong"
    echo "-- $callers callers at once through the balancer: $telnet_callers telnet, $web_callers browser"
    begin_proof
    callers_in callw --connect "${ip[lbw]}:23" --web-connect "${ip[lbw]}:80" \
        --callers "$telnet_callers" --web-callers "$web_callers" --prefix T --ramp-ms 5000 ||
        echo "delayed run: FAILED"
    end_proof
    echo "-- $callers callers again across the delayed link, node n2 killed 4.5 s in"
    kill_run callw "${ip[lbw]}" w 4500
fi
echo "HAProxy's log: $(wc -l <"$work/haproxy.log") lines; its state changes:"
grep -E 'is (DOWN|UP)' "$work/haproxy.log" | sed 's/^<[0-9]*>//' | cut -c1-200 || true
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
