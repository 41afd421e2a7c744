#!/usr/bin/env bash
# Adds up the closing lines of the runs that make check made, from their logs:
# ctest's "N% tests passed, F tests failed out of T" and our own
# "NAME: P passed, F failed", and prints one closing line for them all.
set -euo pipefail
passed=0
failed=0
for log in "$@"; do
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+|^[a-z-]+: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)"
  if [[ -z "$line" ]]; then
    echo "check-summary: $log has no closing line" >&2
    failed=$((failed + 1))
  elif [[ "$line" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[1]))
  elif [[ "$line" =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  fi
done
echo "check: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
