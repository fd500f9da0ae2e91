#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the examples need, when missing.
set -euo pipefail
packages=(build-essential cmake octave liboctave-dev libopenblas-dev libgtest-dev libbenchmark-dev
          gnuplot-nox
          # the job-file program hybmom: TOML reader, command line, gmsh meshes, MAT files
          libtomlplusplus-dev libcli11-dev libgmsh-dev libmatio-dev gmsh
          python3-vtk9  # the export test reads the .vtu files back with VTK
          libblas3 liblapack3 # netlib's reference BLAS and LAPACK, loaded by the solver's tests
          # the distributed solve: ScaLAPACK over Open MPI
          libscalapack-openmpi-dev libopenmpi-dev openmpi-bin
          "$@")
# Drawing: Octave's text renderer needs a font (a recommendation of octave, which the install
# below skips) and print needs Ghostscript for PNG.
packages+=(fonts-freefont-otf ghostscript)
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
