#!/usr/bin/env bash
# Prints the figures of nemiro-cli as whole processes, from a Release build:
#   - `today` over the sample files (target: median at most 5 ms);
#   - `today` over five files of 16,383 records each (target: median at most 15 ms);
#   - `export-ics` of those five files (target: at most 1 s);
#   - `month` over the same files as `today` (target: median at most 1.5 times `today`'s in
#     the same run), and for reference that ratio again from runs of the two taken in turns.
# Usage: bench/cli/run.sh [BUILD_DIR]   (default: build/release; configured as a Release when
# it is new). Prints figures only; nothing here passes or fails on a timing.
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target nemiro-cli >/dev/null
cli=$(realpath "$build/cli/nemiro-cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/samples" "$work/big"
for kind in MEMORIAL EVENT1 EVENT2 SCHE1 SCHE2; do
    iconv -f UTF-8 -t CP932 "tests/e2e/samples/$kind.DAT.txt" | sed 's/$/\r/' >"$work/samples/$kind.DAT"
done
bench/big_files.sh "$work/big"

# Wall time of whole processes, started from Python (its own start of a process, about 1 ms
# here, is included, as it would be from a shell).
python3 - "$cli" "$work" <<'PY'
import statistics, subprocess, sys, time
cli, work = sys.argv[1], sys.argv[2]

# The generated periods include some that end before they start, which export-ics leaves out
# and names on standard error (exit status 1): the messages are not part of the figure.
def times(args, runs):
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(args, **quiet)  # warm the page cache
    result = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, **quiet)
        result.append((time.perf_counter() - start) * 1000)
    return result

def line(name, values, target):
    print(f"  {name:34} median {statistics.median(values):7.2f} ms  "
          f"min {min(values):7.2f}  max {max(values):7.2f}  ({target})")

true = times(["/bin/true"], 200)
samples = times([cli, "today", "--date", "1996-07-01", "-d", f"{work}/samples"], 200)
big = times([cli, "today", "--date", "1996-07-01", "-d", f"{work}/big"], 100)
export = times([cli, "export-ics", "-d", f"{work}/big", "-o", f"{work}/out.ics"], 10)
month_samples = times([cli, "month", "1996-07", "-d", f"{work}/samples"], 200)
month_big = times([cli, "month", "1996-07", "-d", f"{work}/big"], 100)
year_big = times([cli, "month", "1996-01", "--months", "12", "-d", f"{work}/big"], 20)
print("nemiro-cli as a whole process (wall time):")
line("/bin/true, for reference", true, "the cost of starting any process")
line("today, sample files", samples, "target <= 5 ms")
line("today, 5 x 16,383 records", big, "target <= 15 ms")
line("export-ics, 5 x 16,383 records", export, "target <= 1000 ms")
ratio = statistics.median
line("month, sample files", month_samples,
     f"{ratio(month_samples) / ratio(samples):.2f} x today; target <= 1.5 x")
line("month, 5 x 16,383 records", month_big,
     f"{ratio(month_big) / ratio(big):.2f} x today; target <= 1.5 x")
line("month --months 12, 5 x 16,383", year_big, "for reference")

# The same ratio from runs taken in turns, a month after each today, so that the load of a
# shared machine changing between the two series above does not move it.
def once(args):
    start = time.perf_counter()
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000

turns = [once([cli, "month", "1996-07", "-d", f"{work}/big"]) /
         once([cli, "today", "--date", "1996-07-01", "-d", f"{work}/big"]) for _ in range(100)]
print(f"  {'month / today, taken in turns':34} median {statistics.median(turns):7.2f} x   "
      f"min {min(turns):7.2f}  max {max(turns):7.2f}  (for reference)")
PY
