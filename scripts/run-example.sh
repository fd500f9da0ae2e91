#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the end-to-end example in Octave.
# --quick (or HYBMOM_QUICK=1) runs every stage on the small meshes only (CI: scripts/check-main-job.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--quick" ]; then
  export HYBMOM_QUICK=1
fi
bash scripts/deps.sh
bash scripts/build.sh
mkdir -p out
octave-cli --norc --no-gui --no-history -q --eval "addpath('build/modules'); addpath('matlab'); addpath('examples'); example_main"
