#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the end-to-end example in Octave.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
mkdir -p out
octave-cli --norc --no-gui --no-history -q --eval "addpath('build/modules'); addpath('matlab'); addpath('examples'); example_main"
