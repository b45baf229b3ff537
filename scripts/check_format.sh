#!/usr/bin/env bash
# Names every C++ file of the tree that clang-format-14, with the project's .clang-format,
# would change, and exits 1 when there is one. `scripts/check_format.sh --fix` formats them.
set -u
cd "$(dirname "$0")/.." || exit 1
format=clang-format-14
command -v "$format" >/dev/null || {
    echo "error: $format is missing (Debian package clang-format-14)" >&2
    exit 1
}
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null ||
    find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if [ "${1:-}" = --fix ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$format" -i
    exit
fi
# One file a call, in parallel: a file that would change prints its own name.
mapfile -t drifted < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} \
    sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' "$format" {} | sort)
if [ "${#drifted[@]}" -gt 0 ]; then
    echo "not formatted as .clang-format says (scripts/check_format.sh --fix formats them):" >&2
    printf '  %s\n' "${drifted[@]}" >&2
    exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
