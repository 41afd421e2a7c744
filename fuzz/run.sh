#!/usr/bin/env bash
# Runs the model-checked fuzzers built by the preset fuzz (build/fuzz), the
# modules in parallel: one fuzzer process per module in check, FUZZ_WORKERS
# in long and inputs (by default the cores shared out among the modules).
#
#   fuzz/run.sh check [RUNS]     the restore test (a module brought back in place
#                                against a fresh load), then RUNS inputs per module
#                                (default 15000) from the corpus, with a fixed
#                                seed: make check
#   fuzz/run.sh long [SECONDS]   SECONDS per module (default 600), keeping what it
#                                finds in build/fuzz/corpus/<module>
#   fuzz/run.sh inputs [COUNT]   COUNT inputs per module (default 1000000), keeping
#                                what it finds there too: make fuzz
#   fuzz/run.sh merge            adds to gauges/<module>/fuzz/corpus the inputs of
#                                build/fuzz/corpus/<module> that reach new code
#   fuzz/run.sh repro MODULE FILE   runs one input again, with its failing step
#
# Each module's line gives its inputs and inputs per second (libFuzzer's own
# count, added up over the module's processes), and what an input did on
# average (the harness's count).
#
# A difference from a model, or a sanitizer finding, stops that module's
# fuzzer; the input is kept as build/fuzz/artifacts/<module>/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
mode=${1:-check}
jobs=${FUZZ_JOBS:-$(nproc)}  # modules at a time
# Modules never free what they never allocate: per-input leak checks would
# only weigh dlopen's own bookkeeping.
common=(-detect_leaks=0 -print_final_stats=1 -max_len=256)
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

modules=()
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] && modules+=("${fuzzer##*/fuzz_}")
done
if [[ ${#modules[@]} -eq 0 ]]; then
  echo "fuzz/run.sh: no fuzzers in $build/fuzz (build the preset fuzz first)" >&2
  exit 2
fi

# The figures of one module's logs, added up over its workers.
summary() {  # module, logs...
  local module=$1
  shift
  awk -v module="$module" '
    /^stat::number_of_executed_units:/ { runs += $2 }
    /^stat::average_exec_per_sec:/ { rate += $2 }
    /^harness: / { inputs += $2; actions += $4; frames += $6; loads += $8; unloads += $11; restores += $14 }
    END {
      printf "%s: %d inputs, %d inputs/s, every step as its model predicts\n", module, runs, rate
      if (inputs > 0)
        printf "    per input %.1f actions, %.1f frames, %.2f real loads, %.2f real unloads, %.2f restores in place\n",
          actions / inputs, frames / inputs, loads / inputs, unloads / inputs, restores / inputs
    }' "$@"
}

run_one() {  # module, workers, extra libFuzzer arguments...
  local module=$1 workers=$2
  shift 2
  mkdir -p "$build/artifacts/$module" "$build/logs" "gauges/$module/fuzz/corpus"
  local logs=() pids=() failed=() w
  for ((w = 0; w < workers; w++)); do
    if [[ $workers -eq 1 ]]; then logs+=("$build/logs/$module.log"); else logs+=("$build/logs/$module.$w.log"); fi
    "$build/fuzz/fuzz_$module" "${common[@]}" -artifact_prefix="$build/artifacts/$module/" "$@" \
      >"${logs[w]}" 2>&1 &
    pids+=($!)
  done
  for w in "${!pids[@]}"; do
    wait "${pids[w]}" || failed+=("${logs[w]}")
  done
  if [[ ${#failed[@]} -eq 0 ]]; then
    summary "$module" "${logs[@]}"
  else
    local log=${failed[0]} artifact
    {
      echo "$module: FAILED"
      grep -E "^$module: step|^fuzz_$module: |ERROR: |SUMMARY: |^    #[0-9] " "$log" | head -20 | sed 's/^/    /'
      artifact=$(ls -t "$build/artifacts/$module"/* 2>/dev/null | head -1 || true)
      [[ -n "$artifact" ]] && echo "    input: $artifact   again: fuzz/run.sh repro $module $artifact"
      echo "    log: $log"
    }
    return 1
  fi
}

# What the figures were measured on.
machine() {
  echo "fuzz: ${#modules[@]} modules, $workers fuzzer processes each, $((jobs < ${#modules[@]} ? jobs : ${#modules[@]})) modules at a time, on $(nproc) cores;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
}

run_all() {  # passed and failed so far, then libFuzzer arguments, {} standing for the module
  local passed=$1 failed=$2 results
  shift 2
  results=$(printf '%s\n' "${modules[@]}" | xargs -P "$jobs" -I{} "$0" one {} "$workers" "$@" || true)
  echo "$results"
  # A module passes on its closing line alone: one that printed none failed.
  local module_passed
  module_passed=$(grep -c "^[A-Za-z0-9_]*: .*, every step as its model predicts$" <<<"$results" || true)
  passed=$((passed + module_passed))
  failed=$((failed + ${#modules[@]} - module_passed))
  echo "fuzz: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}

# The restore test: a module written back from the copy of its writable
# sections is byte for byte a fresh load. Sets restore_passed/restore_failed.
restore_test() {
  local log="$build/logs/module_image_test.log"
  mkdir -p "$build/logs"
  restore_passed=0
  restore_failed=0
  if "$build/fuzz/module_image_test" >"$log" 2>&1; then
    restore_passed=1
    echo "module_image_test: $(grep -Eo '[0-9]+ tests? from [0-9]+ test suites? ran' "$log" | head -1), restored modules as fresh loads"
  else
    restore_failed=1
    echo "module_image_test: FAILED"
    grep -E "Failure|Which is|FAILED|ERROR: " "$log" | head -20 | sed 's/^/    /'
    echo "    log: $log"
  fi
}

case "$mode" in
  check)
    runs=${2:-15000}
    workers=1  # one process per module, for a repeatable run
    restore_test
    rm -rf "$build/check"
    for module in "${modules[@]}"; do mkdir -p "$build/check/$module"; done
    # A fresh working corpus each time keeps the run bounded and repeatable.
    run_all "$restore_passed" "$restore_failed" -runs="$runs" -seed=1 "$build/check/{}" "gauges/{}/fuzz/corpus"
    ;;
  long | inputs)
    # The cores shared out among the modules: fuzzer processes of one module
    # share its working corpus, each taking up what the others add to it.
    workers=${FUZZ_WORKERS:-$(($(nproc) / ${#modules[@]}))}
    [[ $workers -ge 1 ]] || workers=1
    if [[ $mode == long ]]; then
      bound=(-max_total_time="${2:-600}")
    else
      bound=(-runs="$(((${2:-1000000} + workers - 1) / workers))")
    fi
    for module in "${modules[@]}"; do mkdir -p "$build/corpus/$module"; done
    machine
    run_all 0 0 "${bound[@]}" -use_value_profile=1 "$build/corpus/{}" "gauges/{}/fuzz/corpus"
    ;;
  merge)
    for module in "${modules[@]}"; do
      [[ -d "$build/corpus/$module" ]] || continue
      "$build/fuzz/fuzz_$module" "${common[@]}" -merge=1 "gauges/$module/fuzz/corpus" "$build/corpus/$module" \
        >"$build/logs/$module.merge.log" 2>&1
      echo "$module: $(ls "gauges/$module/fuzz/corpus" | wc -l) inputs in gauges/$module/fuzz/corpus"
    done
    ;;
  one)  # one module, for run_all
    shift
    run_one "$@"
    ;;
  repro)
    [[ $# -eq 3 ]] || { echo "usage: fuzz/run.sh repro MODULE FILE" >&2; exit 2; }
    exec "$build/fuzz/fuzz_$2" "${common[@]}" "$3"
    ;;
  *)
    echo "usage: fuzz/run.sh check [RUNS] | long [SECONDS] | inputs [COUNT] | merge | repro MODULE FILE" >&2
    exit 2
    ;;
esac
