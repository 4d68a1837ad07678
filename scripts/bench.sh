#!/usr/bin/env bash
# Builds the benchmarks (Release, build/relbench) and runs every one once, briefly and
# bounded, with one summary line per program: whether it ran to the end, its time and its
# number of rows. With --repetitions N every program runs with --benchmark_repetitions=N,
# and a program passes only when each of its benchmarks ran at least N times without an
# error (a benchmark that fixes its own repetitions keeps them; it must still reach N).
# For figures worth quoting, run a program alone, pinned to one CPU, with repetitions
# (--benchmark_repetitions=N, medians).
#
#   scripts/bench.sh [--repetitions N] [FILTER]   FILTER: a regular expression on the programs' names
#
# KV_BENCH_BUILD (build dir), KV_JOBS (build jobs, default 2), KV_BENCH_TIMEOUT (seconds a
# program may run, default 90 per repetition) and KV_BENCH_BUDGET (seconds for all runs,
# default 480 per repetition).
set -uo pipefail
cd "$(dirname "$0")/.."

REPETITIONS=1
if [ "${1:-}" = "--repetitions" ]; then
  REPETITIONS=${2:-}
  shift 2 || true
  [[ "$REPETITIONS" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --repetitions needs a positive number" >&2; exit 2; }
fi

BUILD=${KV_BENCH_BUILD:-build/relbench}
JOBS=${KV_JOBS:-2}
TIMEOUT=${KV_BENCH_TIMEOUT:-$((90 * REPETITIONS))}
BUDGET=${KV_BENCH_BUDGET:-$((480 * REPETITIONS))}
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
  # One short pass of every case (repeated when asked); each program bounds its own waits as well.
  reps=()
  [ "$REPETITIONS" -gt 1 ] && reps=(--benchmark_repetitions="$REPETITIONS")
  timeout -k 5 "$limit" "$prog" --benchmark_min_time=0.01 "${reps[@]}" --benchmark_format=json \
    >"$out/$name.json" 2>"$out/$name.err"
  rc=$?
  took=$((SECONDS - t0))
  ran=$((ran + 1))
  # "<rows> <rows with an error> <benchmarks repeated fewer than N times> <the first error or short one>"
  read -r rows errors short first < <(python3 - "$out/$name.json" "$REPETITIONS" <<'PY'
import json, sys
try:
    runs = json.load(open(sys.argv[1])).get("benchmarks", [])
except Exception:
    runs = []
want = int(sys.argv[2])
bad = [r for r in runs if r.get("error_occurred")]
# How often each benchmark ran: its iteration rows, or what its aggregates say they summarise.
done = {}
for r in runs:
    key = r.get("run_name", r["name"])
    if r.get("run_type") == "aggregate":
        done[key] = max(done.get(key, 0), int(r.get("repetitions", 0)))
    elif not r.get("error_occurred"):
        done[key] = done.get(key, 0) + 1
for r in bad:
    done.setdefault(r.get("run_name", r["name"]), 0)
short = sorted(k for k, n in done.items() if n < want)
first = (bad[0]["name"] + ": " + bad[0].get("error_message", "")) if bad else ""
if not first and short:
    first = "%s ran %d of %d times" % (short[0], done[short[0]], want)
print(len(runs), len(bad), len(short), first.replace("\n", " ")[:120])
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
  elif [ "$short" -gt 0 ]; then
    printf '%-32s SHORT: %s benchmarks repeated fewer than %s times (%ss): %s\n' "$name" "$short" "$REPETITIONS" "$took" "$first"
    failed=1
  elif [ "$REPETITIONS" -gt 1 ]; then
    printf '%-32s ok   %3s rows in %ss, every benchmark repeated %s times or more\n' "$name" "$rows" "$took" "$REPETITIONS"
  else
    printf '%-32s ok   %3s rows in %ss\n' "$name" "$rows" "$took"
  fi
done
echo "bench: $ran programs in $((SECONDS - start))s"
exit $failed
