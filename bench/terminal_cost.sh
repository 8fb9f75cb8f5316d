#!/bin/sh
# Bytes and the terminal's own CPU for a title fade out and in, per colour mode, in real
# terminals under Xvfb (xterm alone, tmux inside xterm, alacritty, konsole), and the colour
# mode each terminal gets by default, locally and over SSH (SSH_CONNECTION set). Needs Xvfb,
# xterm, tmux; alacritty, konsole and GNU screen where installed. Usage: bench/terminal_cost.sh [BUILD_DIR]
set -u
BUILD=${1:-build}
BENCH=$(realpath "$BUILD/bench/terminal_bench")
OUT=$(mktemp -d)
echo "set -g status off" >"$OUT/tmux.conf" # the pane keeps all 25 rows
DISP=:77
Xvfb $DISP -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
sleep 1
export DISPLAY=$DISP

# Runs `$2` (a command line reading $BENCH_CMD) in terminal `$1` and waits for its report.
wait_report() {
    for _ in $(seq 1 "${2:-200}"); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    echo "no report" >"$1"
}

in_terminal() {
    terminal=$1; inner=$2; report=$3
    rm -f "$report"
    script="export KORVELD_BENCH_PIDS=\"$terminal:\$PPID,xvfb:$XVFB\"; $inner"
    case $terminal in
    xterm) xterm -geometry 80x25 -tn xterm-256color -e sh -c "$script" & ;;
    alacritty) LIBGL_ALWAYS_SOFTWARE=1 alacritty -o window.dimensions.columns=80 \
        -o window.dimensions.lines=25 -e sh -c "$script" >/dev/null 2>&1 & ;;
    konsole) konsole --nofork -p TerminalColumns=80 -p TerminalRows=25 \
        -e sh -c "$script" >/dev/null 2>&1 & ;;
    esac
    wait_report "$report"
    sleep 0.5
}

# Runs `$3` in each of the other terminals that are installed, reporting into `$4`; prints
# each report after the terminal's name, padded to `$1` columns, and the label `$2`.
in_other_terminals() {
    width=$1; label=$2; command_line=$3; other_report=$4
    for other in alacritty konsole; do
        if command -v $other >/dev/null; then
            in_terminal $other "$command_line" "$other_report"
            printf "  %-${width}s %s: %s\n" "$other" "$label" "$(cat "$other_report")"
        fi
    done
}

echo "Per title fade out and in (FadeOut(3), FadeIn(4)), mean of ten: bytes the program"
echo "wrote, wall time, CPU time of the terminal's processes"
for mode in 24bit 256 palette; do
    in_terminal xterm "exec $BENCH --cost $mode $OUT/r" "$OUT/r"
    echo "  xterm            $mode: $(cat "$OUT/r")"
    in_terminal xterm "exec tmux -L kvbench -f $OUT/tmux.conf new-session '$BENCH --cost $mode $OUT/r'" "$OUT/r"
    echo "  tmux in xterm    $mode: $(cat "$OUT/r")"
    in_other_terminals 16 "$mode" "exec $BENCH --cost $mode $OUT/r" "$OUT/r"
done
tmux -L kvbench kill-server 2>/dev/null

echo "Colour mode decided (auto), locally and over SSH:"
for ssh in "" "SSH_CONNECTION='10.0.0.1 5000 10.0.0.2 22'"; do
    where=${ssh:+ssh}; where=${where:-local}
    in_terminal xterm "$ssh exec $BENCH --traits $OUT/t" "$OUT/t"
    echo "  xterm          $where: $(cat "$OUT/t")"
    in_terminal xterm "exec tmux -L kvbench -f $OUT/tmux.conf new-session \"$ssh $BENCH --traits $OUT/t\"" "$OUT/t"
    echo "  tmux in xterm  $where: $(cat "$OUT/t")"
    tmux -L kvbench kill-server 2>/dev/null
    if command -v screen >/dev/null; then
        in_terminal xterm "exec screen -c /dev/null sh -c \"$ssh $BENCH --traits $OUT/t\"" "$OUT/t"
        echo "  screen in xterm $where: $(cat "$OUT/t")"
    fi
    in_other_terminals 14 "$where" "$ssh exec $BENCH --traits $OUT/t" "$OUT/t"
done
kill $XVFB
rm -rf "$OUT"
