#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, KV_FUZZ=ON) and runs each over its seed corpus.
#
#   scripts/fuzz.sh            each target runs a bounded number of inputs (KV_FUZZ_RUNS,
#                              default 10000) for at most KV_FUZZ_SECONDS (default 20) over a
#                              fresh copy of its seeds: CI's run stays within a few minutes
#   scripts/fuzz.sh SECONDS    each target runs for SECONDS; what it finds is kept in
#                              build/fuzz/corpus/NAME for the next run
#
# The seeds stay in the tree (<folder>/fuzz/corpus/NAME); the runs work on copies in
# build/fuzz/corpus. A crash or a sanitizer report leaves its input in
# build/fuzz/artifacts/NAME and makes the script fail. KV_FUZZ_JOBS targets run at once
# (default 1). KV_FUZZ_SERVICE=1 adds the targets that link the whole core service (custom
# target fuzzers_service; a longer build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

TIME=${1:-}
if [[ -n "$TIME" && ! "$TIME" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi
RUNS=${KV_FUZZ_RUNS:-10000}
SECONDS_EACH=${KV_FUZZ_SECONDS:-20}
BUILD=${KV_FUZZ_BUILD:-build/fuzz}
JOBS=${KV_JOBS:-$(nproc)}
PARALLEL=${KV_FUZZ_JOBS:-1}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
  -DKV_FUZZ=ON -DKV_BENCHMARKS=OFF -DKV_SANITIZE=OFF >/dev/null
TARGET_GROUPS=(fuzzers)
[[ "${KV_FUZZ_SERVICE:-0}" == 1 ]] && TARGET_GROUPS+=(fuzzers_service)
cmake --build "$BUILD" -j "$JOBS" --target "${TARGET_GROUPS[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The seed corpus in the tree of every target built.
SEEDS=()
for group in "${TARGET_GROUPS[@]}"; do
  while read -r name; do
    [[ -n "$name" ]] || continue
    seeds=$(find . -path ./build -prune -o -type d -path "*/fuzz/corpus/$name" -print | head -n 1)
    if [[ -z "$seeds" ]]; then
      echo "$name: no seed corpus (<folder>/fuzz/corpus/$name)" >&2
      exit 1
    fi
    SEEDS+=("$seeds")
  done <"$BUILD/fuzz/$group.txt"
done

# Runs one target; its summary line goes to $BUILD/logs/NAME.summary.
run_one() {
  local seeds=$1 name
  name=$(basename "$seeds")
  local exe="$ROOT/$BUILD/fuzz/$name" corpus="$ROOT/$BUILD/corpus/$name"
  local artifacts="$ROOT/$BUILD/artifacts/$name" log="$ROOT/$BUILD/logs/$name.log"
  local summary="$ROOT/$BUILD/logs/$name.summary"
  if [[ ! -x "$exe" ]]; then
    echo "$name: not built" >"$summary"
    return 1
  fi
  if [[ -z "$TIME" ]]; then rm -rf "$corpus"; fi
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp -r "$seeds/." "$corpus/"
  local limit=(-runs="$RUNS" -max_total_time="$SECONDS_EACH")
  [[ -n "$TIME" ]] && limit=(-max_total_time="$TIME")
  local rc=0
  "$exe" "${limit[@]}" -timeout=30 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
    >"$log" 2>&1 || rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  local found
  found=$(find "$artifacts" -type f | wc -l)
  if ((rc != 0 || found != 0)); then
    echo "$name: ${runs:-?} inputs, FOUND a fault (exit $rc); see $log and $artifacts" >"$summary"
    return 1
  fi
  echo "$name: ${runs:-?} inputs, nothing found (corpus $(find "$corpus" -type f | wc -l) inputs)" >"$summary"
}

rm -rf "$BUILD/logs"
mkdir -p "$BUILD/logs"
failed=0
pids=()
for seeds in "${SEEDS[@]}"; do
  run_one "$seeds" &
  pids+=($!)
  if ((${#pids[@]} >= PARALLEL)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

echo "fuzzing ($([[ -n "$TIME" ]] && echo "${TIME} s each" || echo "at most $RUNS inputs or $SECONDS_EACH s each")):"
for seeds in "${SEEDS[@]}"; do
  sed 's/^/  /' "$BUILD/logs/$(basename "$seeds").summary"
done
exit $failed
