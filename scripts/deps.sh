#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the examples need, when missing.
set -euo pipefail
packages=(build-essential cmake octave liboctave-dev libopenblas-dev libgtest-dev libbenchmark-dev
          gnuplot-nox libsleef-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
