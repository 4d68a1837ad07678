#!/usr/bin/env bash
# Builds the benchmarks (Release, build/relbench) and runs every one once, briefly and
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

BUILD=${KV_BENCH_BUILD:-build/relbench}
JOBS=${KV_JOBS:-2}
TIMEOUT=${KV_BENCH_TIMEOUT:-90}
BUDGET=${KV_BENCH_BUDGET:-480}
FILTER=${1:-.}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCHMARKS=ON >/dev/null || exit 1
# The benchmark programs, and the programs and drivers they start (their dependencies).
targets=$(ninja -C "$BUILD" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_bench\): phony$/\1/p' | grep -v '^cmake_')
[ -n "$targets" ] || { echo "bench: no benchmark targets" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $targets >/dev/null || { echo "bench: the build failed" >&2; exit 1; }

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
  timeout -k 5 "$limit" "$prog" --benchmark_min_time=0.01 --benchmark_format=json \
    >"$out/$name.json" 2>"$out/$name.err"
  rc=$?
  took=$((SECONDS - t0))
  ran=$((ran + 1))
  # "<rows> <rows with an error> <the first error>"
  read -r rows errors first < <(python3 - "$out/$name.json" <<'PY'
import json, sys
try:
    runs = json.load(open(sys.argv[1])).get("benchmarks", [])
except Exception:
    runs = []
bad = [r for r in runs if r.get("error_occurred")]
first = (bad[0]["name"] + ": " + bad[0].get("error_message", "")) if bad else ""
print(len(runs), len(bad), first.replace("\n", " ")[:120])
PY
)
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    printf '%-32s TIMEOUT after %ss (%s rows done)\n' "$name" "$took" "$rows"
    failed=1
  elif [ "$rc" -ne 0 ]; then
    printf '%-32s FAILED rc=%s in %ss: %s\n' "$name" "$rc" "$took" "$(grep -v '^kvhost' "$out/$name.err" | tail -n 1 | cut -c1-160)"
    failed=1
  elif [ "$errors" -gt 0 ]; then
    printf '%-32s ERRORS in %s of %s rows (%ss): %s\n' "$name" "$errors" "$rows" "$took" "$first"
    failed=1
  else
    printf '%-32s ok   %3s rows in %ss\n' "$name" "$rows" "$took"
  fi
done
echo "bench: $ran programs in $((SECONDS - start))s"
exit $failed
