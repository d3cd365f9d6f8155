#!/bin/bash
# End-to-end tests of the real program: each file of e2e/*.test.mjs (or the files named) under
# node's test runner, driven through WebKitWebDriver in a display, bus and driver of its own
# and under a time limit of its own (KIV_E2E_FILE_LIMIT seconds): a file that hangs fails
# with its name, ends with all it started, and the run goes on.
#   scripts/e2e.sh <program> [files...]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:?usage: scripts/e2e.sh <program> [files...]}
shift
# Checked once here rather than failing every file on it.
[[ -x "$bin" ]] || { echo "e2e.sh: no program at $bin" >&2; exit 2; }
files=("$@")
((${#files[@]})) || files=(e2e/*.test.mjs)
limit=${KIV_E2E_FILE_LIMIT:-600}

# Interrupted, the run ends with the file under way (driven.sh ends what it started).
stop() {
  trap - INT TERM HUP
  [[ -n ${runner:-} ]] && kill -TERM "$runner" 2>/dev/null
  wait
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM

# Under Xvfb the page's GL is Mesa's llvmpipe: the program itself then paints its pages on the
# CPU (framework/painting.cpp), as it does for a user on software GL.

failed=()
for file in "${files[@]}"; do
  status=0
  # --foreground: the limit signals driven.sh alone, which ends all the file started.
  timeout --foreground --kill-after=60 "$limit" scripts/driven.sh "$bin" node --test "$file" &
  runner=$!
  wait "$runner" || status=$?
  if ((status == 124 || status == 137)); then
    echo "e2e: $file did not end within $limit s"
    failed+=("$file (did not end within $limit s)")
  elif ((status != 0)); then
    failed+=("$file")
  fi
done

echo "e2e: $((${#files[@]} - ${#failed[@]})) of ${#files[@]} files passed"
((${#failed[@]} == 0)) && exit 0
printf 'e2e: failed: %s\n' "${failed[@]}"
exit 1
