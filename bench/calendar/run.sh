#!/usr/bin/env bash
# Prints the calendar window's figures over five files of 16,383 records each, from a Release
# build: its opening beside the record list's in the same run, and a month forward and back.
# Usage: bench/calendar/run.sh [BUILD_DIR] [RUNS]   (default: build/release; configured as a
# Release when it is new). Prints figures only; nothing here passes or fails on a timing.
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_calendar >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/big_files.sh "$work"
"$build/bench/bench_calendar" "$work" "${2:-11}"
