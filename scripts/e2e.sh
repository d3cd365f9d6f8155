#!/bin/bash
# End-to-end tests of the real program: each file of e2e/*.test.mjs (or the files named) under
# node's test runner, driven through WebKitWebDriver in a display, bus and driver of its own
# and under a time limit of its own (KIV_E2E_FILE_LIMIT seconds): a file that hangs fails
# with its name, ends with all it started, and the run goes on. KIV_E2E_JOBS files run at once
# (two where there are six cores or more, else one); each file's output is printed whole when
# it ends.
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

jobs=${KIV_E2E_JOBS:-$(( $(nproc) >= 6 ? 2 : 1 ))}
out=$(mktemp -d)
declare -A running=()  # runner pid -> its file's index

# Interrupted, the run ends with the files under way (driven.sh ends what it started).
stop() {
  trap - INT TERM HUP
  ((${#running[@]})) && kill -TERM "${!running[@]}" 2>/dev/null
  wait
  rm -rf "$out"
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM

# Under Xvfb the page's GL is Mesa's llvmpipe: the program itself then paints its pages on the
# CPU (framework/painting.cpp), as it does for a user on software GL.

failed=()
# Waits for one of the running files, prints its output and notes how it ended.
reap() {
  local pid status=0 i file
  wait -n -p pid "${!running[@]}" || status=$?
  i=${running[$pid]}
  unset "running[$pid]"
  file=${files[$i]}
  cat "$out/$i.log"
  if ((status == 124 || status == 137)); then
    echo "e2e: $file did not end within $limit s"
    failed+=("$file (did not end within $limit s)")
  elif ((status != 0)); then
    failed+=("$file")
  fi
}

for i in "${!files[@]}"; do
  ((${#running[@]} < jobs)) || reap
  # --foreground: the limit signals driven.sh alone, which ends all the file started.
  timeout --foreground --kill-after=60 "$limit" scripts/driven.sh "$bin" node --test "${files[$i]}" >"$out/$i.log" 2>&1 &
  running[$!]=$i
done
while ((${#running[@]})); do reap; done
rm -rf "$out"

echo "e2e: $((${#files[@]} - ${#failed[@]})) of ${#files[@]} files passed"
((${#failed[@]} == 0)) && exit 0
printf 'e2e: failed: %s\n' "${failed[@]}"
exit 1
