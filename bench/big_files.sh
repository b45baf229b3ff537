#!/usr/bin/env bash
# Writes the five data files with 16,383 valid canonical records each into FOLDER, the same
# records every time (CP932, CR LF), for the benchmarks; `nemiro-cli check` finds nothing in
# them. Usage: bench/big_files.sh FOLDER
set -eu
folder=$1
for kind in MEMORIAL EVENT1 EVENT2 SCHE1 SCHE2; do
    awk -v kind="$kind" -v n=16383 'BEGIN {
        srand(7)
        for (i = 1; i <= n; i++) {
            m = int(rand() * 12) + 1; d = int(rand() * 28) + 1
            m2 = int(rand() * 12) + 1; d2 = int(rand() * 28) + 1
            y = 1900 + int(rand() * 130); y2 = y + int(rand() * 2)
            # A dated period ends on or after its start: one whose end day comes earlier in
            # the year ends the year after.
            if (y2 == y && m2 * 100 + d2 < m * 100 + d) y2 = y + 1
            flag = (i % 2) ? "頃" : ""
            if (kind == "MEMORIAL") printf "%4d,%2d,%2d,記念日その%d\r\n", y, m, d, i
            else if (kind == "EVENT1") printf "%2d,%2d,%2d,%2d,%s,期間イベント、その%d\r\n", m, d, m2, d2, flag, i
            else if (kind == "EVENT2") printf "%2d,%2d,単発イベント%d\r\n", m, d, i
            else if (kind == "SCHE1") printf "%4d,%2d,%2d,%4d,%2d,%2d,%s,期間の予定%d\r\n", y, m, d, y2, m2, d2, flag, i
            else printf "%4d,%2d,%2d,予定その%d\r\n", y, m, d, i
        }
    }' | iconv -f UTF-8 -t CP932 >"$folder/$kind.DAT"
done
