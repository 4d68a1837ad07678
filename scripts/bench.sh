#!/usr/bin/env bash
# Builds the benchmarks (Release, build/release) and runs every one once, briefly and
# bounded, with one summary line per program: whether it ran to the end, its time and its
# number of rows. For figures worth quoting, run a program alone, pinned to one CPU, with
# repetitions (--benchmark_repetitions=N, medians).
#
#   scripts/bench.sh [FILTER]     FILTER: a regular expression on the programs' names
#
# KV_BENCH_BUILD (build dir), KV_JOBS (build jobs, default 2), KV_BENCH_TIMEOUT (seconds a
# program may run, default 90) and KV_BENCH_BUDGET (seconds for all runs, default 480).
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${KV_BENCH_BUILD:-build/release}
JOBS=${KV_JOBS:-2}
TIMEOUT=${KV_BENCH_TIMEOUT:-90}
BUDGET=${KV_BENCH_BUDGET:-480}
FILTER=${1:-.}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCHMARKS=ON >/dev/null || exit 1
# The benchmarks start the suite's programs: build everything.
cmake --build "$BUILD" -j "$JOBS" >/dev/null || { echo "bench: the build failed" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$SECONDS
failed=0
ran=0
for prog in "$BUILD"/bench/*; do
  [ -x "$prog" ] || continue
  name=$(basename "$prog")
  [[ "$name" =~ $FILTER ]] || continue
  left=$((BUDGET - (SECONDS - start)))
  if [ "$left" -le 5 ]; then
    printf '%-32s SKIPPED (the run budget of %ss is spent)\n' "$name" "$BUDGET"
    failed=1
    continue
  fi
  limit=$((left < TIMEOUT ? left : TIMEOUT))
  t0=$SECONDS
  # One short pass of every case; each program bounds its own waits as well.
  timeout -k 5 "$limit" "$prog" --benchmark_min_time=0.01 --benchmark_format=csv \
    >"$out/$name.csv" 2>"$out/$name.err"
  rc=$?
  took=$((SECONDS - t0))
  ran=$((ran + 1))
  rows=$(grep -c '^"' "$out/$name.csv" || true)
  errors=$(grep -c ',true,' "$out/$name.csv" || true)
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    printf '%-32s TIMEOUT after %ss (%s rows done)\n' "$name" "$took" "$rows"
    failed=1
  elif [ "$rc" -ne 0 ]; then
    printf '%-32s FAILED rc=%s in %ss: %s\n' "$name" "$rc" "$took" "$(tail -n 1 "$out/$name.err")"
    failed=1
  elif [ "$errors" -gt 0 ]; then
    printf '%-32s ERRORS in %s of %s rows (%ss): %s\n' "$name" "$errors" "$rows" "$took" \
      "$(grep ',true,' "$out/$name.csv" | head -n 1 | cut -c1-120)"
    failed=1
  else
    printf '%-32s ok   %3s rows in %ss\n' "$name" "$rows" "$took"
  fi
done
echo "bench: $ran programs in $((SECONDS - start))s"
exit $failed
