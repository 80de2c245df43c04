#!/usr/bin/env bash
# Formats the C++ of src, tests and bench with clang-format (.clang-format), and the
# page's TypeScript with its own formatter when web/package.json has one.
# --check changes nothing: it lists what is not formatted and fails.
set -uo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = "--check" ] && check=1
status=0

mapfile -t files < <(find src tests bench -name node_modules -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print | sort)
if [ "$check" -eq 1 ]; then
  clang-format --dry-run -Werror "${files[@]}" || status=1
else
  clang-format -i "${files[@]}" || status=1
fi

has_script() { node -e 'process.exit(require("./web/package.json").scripts?.[process.argv[1]] ? 0 : 1)' "$1"; }
if [ "$check" -eq 1 ] && has_script format:check; then
  (cd web && npm run --silent format:check) || status=1
elif [ "$check" -eq 0 ] && has_script format; then
  (cd web && npm run --silent format -- --log-level warn) || status=1
fi
exit $status
