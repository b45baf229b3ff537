#!/usr/bin/env bash
# Prints the peak memory (maximum resident set size) of `import-ics --dry-run` over a generated
# calendar of about 100 MB (one-day events, timed ones in a named zone among them), and the
# file's size beside it.
# Usage: bench/cli/import_memory.sh [BUILD_DIR | PROGRAM]   (default: build/release; a Release
# is configured when it is new). PROGRAM is a nemiro-cli-ics to measure instead, such as an
# older build's. Prints figures only.
set -eu
cd "$(dirname "$0")/../.."
[ -x /usr/bin/time ] || { echo "error: needs /usr/bin/time (Debian's package time)" >&2; exit 1; }
target=${1:-build/release}
if [ -x "$target" ] && [ ! -d "$target" ]; then
    cli=$(realpath "$target")
else
    [ -f "$target/CMakeCache.txt" ] ||
        cmake -S . -B "$target" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$target" --target nemiro-cli-ics >/dev/null
    cli=$(realpath "$target/cli/nemiro-cli-ics")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
/usr/bin/python3 - "$work/big.ics" <<'PY'
import sys
target = 100 * 1000 * 1000
with open(sys.argv[1], "w", newline="") as out:
    out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//bench//EN\r\n")
    size, i = 0, 0
    while size < target:
        day = 1 + i % 28
        month = 1 + i // 28 % 12
        year = 1990 + i // 336 % 60
        if i % 4 == 0:
            start = f"DTSTART;TZID=Asia/Tokyo:{year:04}{month:02}{day:02}T090000\r\n"
        else:
            start = f"DTSTART;VALUE=DATE:{year:04}{month:02}{day:02}\r\n"
        event = (f"BEGIN:VEVENT\r\nUID:event-{i}@bench\r\nDTSTAMP:20240101T000000Z\r\n"
                 f"{start}SUMMARY:予定 その{i}\r\nEND:VEVENT\r\n")
        out.write(event)
        size += len(event.encode())
        i += 1
    out.write("END:VCALENDAR\r\n")
PY
bytes=$(stat -c %s "$work/big.ics")
TZ=Asia/Tokyo /usr/bin/time -v "$cli" import-ics "$work/big.ics" --dry-run -d "$work/data" \
    >/dev/null 2>"$work/time.txt" || true
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
echo "import-ics --dry-run of a generated calendar:"
echo "  file size          $((bytes / 1000000)) MB ($bytes bytes)"
ratio=$((rss * 10240 / bytes))
echo "  peak memory (RSS)  $((rss / 1024)) MiB ($rss kB), $((ratio / 10)).$((ratio % 10)) times the file"
echo "  wall time          $elapsed"
