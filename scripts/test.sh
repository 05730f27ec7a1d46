#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.  test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The official MCP client for the MCP integration test.
if [ ! -d tests/mcp_sdk/node_modules/@modelcontextprotocol/sdk ]; then
  (cd tests/mcp_sdk && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
dir=build
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
bash scripts/build.sh "$@"
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 600
