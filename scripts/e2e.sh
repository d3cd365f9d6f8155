#!/bin/bash
# End-to-end tests of the real program: node's test runner over e2e/*.test.mjs, driven
# through WebKitWebDriver in a display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/driven.sh "${1:?usage: scripts/e2e.sh <program>}" node --test --test-concurrency=1 e2e/*.test.mjs
