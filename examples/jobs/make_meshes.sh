#!/usr/bin/env bash
# Regenerates the meshes of the example jobs: the gmsh ones from their .geo files (gmsh, Debian
# package gmsh) and the icosahedral sphere of the main job from the toolkit (Octave).
set -euo pipefail
cd "$(dirname "$0")"
gmsh -2 cube.geo -o cube.msh -format msh41 -bin -v 1
gmsh -2 dipole.geo -o dipole.msh -format msh41 -v 1
gmsh -3 dielectric_sphere.geo -o dielectric_sphere.msh -format msh41 -v 1
gmsh -3 coated_sphere.geo -o coated_sphere.msh -format msh22 -v 1
octave-cli --norc -q --eval "addpath('../../matlab'); write_sphere_msh('pec_sphere.msh')"
