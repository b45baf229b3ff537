#!/usr/bin/env bash
# Startup, memory and Redisplay figures of the installed program, under a private Xvfb:
#   - time from starting a program to its main window being mapped, median of RUNS runs, for a
#     bare Qt main window and for nemiro with the sample files and with five files of 16,383
#     records each (targets: at most 1.15 and 1.3 times the bare window);
#   - peak resident memory (VmHWM) a moment after the window is mapped (target: at most 5 MiB
#     above the bare window);
#   - Redisplay, from the click to the new window exposed, sample files (target: median 16 ms);
#   - resident memory (VmRSS) after 10, 100, 400 and 1,000 Redisplays, sample files (target:
#     after 1,000 within 1 MiB of after 10).
# Usage: bench/startup/run.sh [BUILD_DIR]   (default: build/release; configured as a Release
# when it is new)
# Prints figures only; nothing here passes or fails on a timing.
set -eu
cd "$(dirname "$0")/../.."

build=${1:-build/release}
runs=${RUNS:-10}
settleMs=${SETTLE_MS:-500}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target nemiro nemiro-cli bare_window map_wait bench_redisplay \
    >/dev/null

work=$(mktemp -d)
xvfbPid=
cleanup() {
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/installed" >/dev/null
cp -a "$work/installed" "$work/samples"
cp -a "$work/installed" "$work/big"

bench/big_files.sh "$work/big"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfbPid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

waiter=$build/bench/map_wait
bare=$build/bench/bare_window
nemiro=nemiro
time_bare() { "$waiter" "bare window" "$settleMs" "$bare"; }
time_label() { "$waiter" "bare window" "$settleMs" "$bare" --label; }
time_gothic() { "$waiter" "bare window" "$settleMs" "$bare" --gothic; }
time_samples() { "$waiter" "ネミロ" "$settleMs" "$work/samples/$nemiro"; }
time_big() { "$waiter" "ネミロ" "$settleMs" "$work/big/$nemiro"; }

# The first start writes the sample files; it and one warm-up run of each fill the caches.
time_samples >/dev/null
ls "$work/samples"/*.DAT >/dev/null
time_bare >/dev/null
time_label >/dev/null
time_gothic >/dev/null
time_big >/dev/null

# Interleaved, so that a change in the machine's load hits every row alike.
for _ in $(seq "$runs"); do
    for which in bare label gothic samples big; do
        "time_$which" >>"$work/$which.txt"
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { cut -d' ' -f"$2" "$work/$1.txt" | median; }
bareMs=$(column bare 1) labelMs=$(column label 1) gothicMs=$(column gothic 1)
samplesMs=$(column samples 1) bigMs=$(column big 1)
bareKib=$(column bare 2) labelKib=$(column label 2) gothicKib=$(column gothic 2)
samplesKib=$(column samples 2) bigKib=$(column big 2)

redisplay=$("$build/bench/bench_redisplay" "$work/samples")
redisplayKib=$("$build/bench/bench_redisplay" --memory "$work/samples")

echo "Startup to main window mapped (median of $runs, Xvfb $DISPLAY, settle ${settleMs} ms):"
awk -v b="$bareMs" -v l="$labelMs" -v lk="$labelKib" -v j="$gothicMs" -v jk="$gothicKib" \
    -v s="$samplesMs" -v g="$bigMs" \
    -v bk="$bareKib" -v sk="$samplesKib" -v gk="$bigKib" -v r="$redisplay" 'BEGIN {
    printf "  %-34s %8.1f ms\n", "bare QMainWindow", b
    printf "  %-34s %8.1f ms  %.3fx bare (for reference)\n", "bare QMainWindow + Japanese label", l, l / b
    printf "  %-34s %8.1f ms  %.3fx bare (for reference)\n", "  the same in IPAGothic 12 pt", j, j / b
    printf "  %-34s %8.1f ms  %.3fx bare (target <= 1.15x)\n", "nemiro, sample files", s, s / b
    printf "  %-34s %8.1f ms  %.3fx bare (target <= 1.3x)\n", "nemiro, 5 x 16,383 records", g, g / b
    print "Peak resident memory (VmHWM, median):"
    printf "  %-34s %8.1f MiB\n", "bare QMainWindow", bk / 1024
    printf "  %-34s %8.1f MiB  %+.1f MiB (for reference)\n", "bare QMainWindow + Japanese label", lk / 1024, (lk - bk) / 1024
    printf "  %-34s %8.1f MiB  %+.1f MiB (for reference)\n", "  the same in IPAGothic 12 pt", jk / 1024, (jk - bk) / 1024
    printf "  %-34s %8.1f MiB  %+.1f MiB (target <= +5 MiB)\n", "nemiro, sample files", sk / 1024, (sk - bk) / 1024
    printf "  %-34s %8.1f MiB  %+.1f MiB\n", "nemiro, 5 x 16,383 records", gk / 1024, (gk - bk) / 1024
    print "Redisplay, click to new window exposed (sample files):"
    printf "  %-34s %8s ms (target <= 16 ms)\n", "median", r
}'
echo "Resident memory over Redisplays (VmRSS, sample files):"
echo "$redisplayKib" | awk '{
    printf "  %-34s %8.1f MiB", "after " $1 " Redisplays", $2 / 1024
    if (NR == 1) first = $2
    else printf "  %+.2f MiB", ($2 - first) / 1024
    print ($1 == 1000) ? " (target: within 1 MiB of after 10)" : ""
}'
