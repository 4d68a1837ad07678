#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

BUILD=${KV_TEST_BUILD:-build/asan}
JOBS=${KV_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCHMARKS=ON -DKV_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"
# Each source file belongs to one target (shared code goes into a library).
python3 scripts/check_sources_once.py "$BUILD"
# Each module exports only its entry points (the platform libraries: their public headers).
bash scripts/check_exports.sh "$BUILD"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300

# The fuzz targets over their seed corpora, a bounded number of inputs each.
cd - >/dev/null
bash scripts/fuzz.sh
