#!/usr/bin/env bash
# Checks the C and C++ sources against the checked-in .clang-format, or
# formats them in place.
#   tools/check-format.sh          names each file clang-format would change,
#                                  with what it would change, then one closing
#                                  line "format: P passed, F failed"; exit 1
#                                  when a file would change
#   tools/check-format.sh --fix    formats every file in place
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(find runtime host gauges tools tests fuzz bench \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | LC_ALL=C sort -z)

if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi

passed=0
failed=0
for file in "${files[@]}"; do
  if clang-format --dry-run --Werror "$file" 2>/dev/null; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $file"
    { clang-format --dry-run "$file" 2>&1 || true; } | head -n 6 | sed "s/^/  /" || true
  fi
done
echo "format: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
