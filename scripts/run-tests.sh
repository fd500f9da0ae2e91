#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh -DHYB_WARNINGS_AS_ERRORS=ON -DHYB_BUILD_TESTS=ON
cd build
ctest --output-on-failure -j"$(nproc)"
