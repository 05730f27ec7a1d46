#!/usr/bin/env bash
# Sets up, builds and analyses the bundled sample capture (office traffic on
# a few VLANs).  Extra arguments go to `tarnwick analyze`, e.g. --html report.html.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh tarnwick >/dev/null
# Exit code 1 only means that findings were reported, which is the point here.
rc=0
./build/tarnwick analyze --no-rules-update "$@" samples/office.pcapng || rc=$?
[ "$rc" -le 1 ] || exit "$rc"
