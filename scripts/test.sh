#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), then builds and runs every test:
# the ci preset (warnings as errors; core, Qt Test and end-to-end tests), the core tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz corpus replayed by clang's
# libFuzzer; and the C++ files' formatting, which names the files that drift. Exits non-zero
# when any step fails.
set -u
cd "$(dirname "$0")/.." || exit 1
source scripts/packages.sh

jobs=$(nproc)

ensure_packages cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
    qt6-base-dev qt6-translations-l10n fonts-ipafont-gothic libx11-dev \
    python3 xvfb xauth xdotool x11-utils imagemagick libfaketime util-linux \
    pkg-config libical-dev python3-icalendar groff-base tzdata dbus fcitx5 fcitx5-mozc fcitx5-frontend-qt6 \
    libsystemd-dev python3-dbusmock \
    clang-format-14 libcurl4-openssl-dev libssl-dev openssl libxml2-dev radicale xandikos python3-caldav apache2-utils || {
    echo "error: could not install the packages needed" >&2
    exit 1
}

logDir=$(mktemp -d)
trap 'rm -rf "$logDir"' EXIT
results=()
failed=0
testsPassed=0
testsFailed=0

# Runs one step, keeps its outcome for the summary; a failed step stops its preset's later steps.
step() {
    local name=$1
    shift
    echo
    echo "=== $name: $*"
    local start=$SECONDS
    if "$@"; then
        results+=("ok      $name ($((SECONDS - start)) s)")
        return 0
    fi
    results+=("FAILED  $name ($((SECONDS - start)) s)")
    failed=1
    return 1
}

# ctest's own summary line gives the counts for the closing line.
run_ctest() {
    local dir=$1
    local log
    log=$logDir/$(basename "$dir").log
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local failedHere total
    read -r failedHere total < <(sed -n \
        's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1 \2/p' "$log")
    if [ -n "${total:-}" ]; then
        testsFailed=$((testsFailed + failedHere))
        testsPassed=$((testsPassed + total - failedHere))
    fi
    return "$rc"
}

fuzzer_links() {
    local dir
    dir=$(mktemp -d)
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
        >"$dir/probe.cpp"
    clang++ -fsanitize=fuzzer "$dir/probe.cpp" -o "$dir/probe" && "$dir/probe" -runs=0 >/dev/null 2>&1
    local rc=$?
    rm -rf "$dir"
    [ "$rc" -eq 0 ] || echo "error: clang++ -fsanitize=fuzzer does not link (libclang-rt-14-dev?)" >&2
    return "$rc"
}

step "format: clang-format-14 over the tree" scripts/check_format.sh

step "ci: configure" cmake --preset ci &&
    step "ci: build" cmake --build build/ci -j "$jobs" &&
    step "ci: tests" run_ctest build/ci

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
step "sanitize: configure" cmake --preset sanitize &&
    step "sanitize: build" cmake --build build/sanitize -j "$jobs" &&
    step "sanitize: tests" run_ctest build/sanitize

step "fuzz: clang links libFuzzer" fuzzer_links &&
    step "fuzz: configure" cmake --preset fuzz &&
    step "fuzz: build" cmake --build build/fuzz -j "$jobs" &&
    step "fuzz: tests and corpus replay" run_ctest build/fuzz

echo
echo "=== Summary"
printf '  %s\n' "${results[@]}"
[ $testsFailed -gt 0 ] && failed=1
if [ $failed -eq 0 ]; then
    echo "All steps passed."
else
    echo "Some steps FAILED."
fi
echo "tests: $testsPassed passed, $testsFailed failed"
exit $failed
