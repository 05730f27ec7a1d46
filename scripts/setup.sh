#!/usr/bin/env bash
# Installs what building and testing Tarnwick needs, with apt-get, when it is
# missing.  Quiet when everything is there; needs root (or sudo) otherwise.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config git
  zlib1g-dev libisal-dev libssl-dev libcurl4-openssl-dev libre2-dev libxxhash-dev libyaml-cpp-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ieee-data
  clang-16 libclang-rt-16-dev
)
if [ "${TARNWICK_SETUP_EXTRA:-}" != "" ]; then
  read -r -a extra <<<"$TARNWICK_SETUP_EXTRA"
  packages+=("${extra[@]}")
fi

# Node.js runs the MCP client integration test; many machines bring their
# own, so Debian's is installed only when there is none.
if ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
