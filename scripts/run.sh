#!/usr/bin/env bash
# Sets up, builds and runs tarnwick on its bundled default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh tarnwick >/dev/null
exec ./build/tarnwick help
