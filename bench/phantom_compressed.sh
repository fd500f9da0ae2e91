#!/usr/bin/env bash
# The compressed solve of a plane wave through a large body, stage by stage: the head phantom (a
# ball of radius 10 cm, eps_r 41.5, sigma 0.97 S/m, at 900 MHz) meshed in tetrahedra by gmsh, or
# the PEC sphere at k a = 5 meshed in triangles. Prints the mesh's time and peak memory (gmsh),
# then, from bench/phantom_stages, the time, peak and held memory of every stage (mesh read, body
# elements, body tables, dielectric record, incident field, supports,
# compression, preconditioner, solve), the memory per unknown, the largest rank and the GMRES
# iterations.
#
#   bench/phantom_compressed.sh [-b head|pec] [-t tolerance] [-p double|single] [-j threads]
#                               [-r|-l|-m SHAPES] SIZE...
#
# SIZE is the element size: cm for the head, a fraction of the radius for the PEC sphere. -t
# tolerance (default 1e-4), -p the compressed matrix's precision (the job's compressed_precision,
# default double), -j OpenMP threads (default 4), -r the records only (no solve), -l the
# records and the near-pair corrections list (no solve), -m "64:2 128:3" the compressed matrix
# alone for each leaf size and eta, with its memory by level of the block tree. The meshes, jobs and logs go to
# $PHANTOM_DIR (default /tmp/phantom-<user>). Needs gmsh and a build with -DHYB_BUILD_BENCH=ON in
# build/ (or $BUILD).
#
# Head phantom, about 10^4 to 10^5 unknowns:   bench/phantom_compressed.sh 1.2 0.8 0.5
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
stages=$build/bench/phantom_stages
body=head tolerance=1e-4 threads=4 tol_arg= precision=double
shapes=
while getopts "b:t:j:p:rlm:" o; do
  case $o in
  b) body=$OPTARG ;;
  t) tolerance=$OPTARG ;;
  j) threads=$OPTARG ;;
  p) precision=$OPTARG ;;
  r) tol_arg=0 ;;
  l) tol_arg=list ;;
  m) shapes=$OPTARG ;;
  *) sed -n 2,21p "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { sed -n 2,21p "$0" >&2; exit 2; }
[ -x "$stages" ] || { echo "$stages missing: configure with -DHYB_BUILD_BENCH=ON" >&2; exit 2; }
command -v gmsh > /dev/null || { echo "gmsh missing (apt-get install gmsh)" >&2; exit 2; }
dir=${PHANTOM_DIR:-/tmp/phantom-$(id -un)}
mkdir -p "$dir"
cd "$dir"
for h in "$@"; do
  name=${body}_$h
  if [ "$body" = head ]; then
    dim=3
    cat > "$name.geo" << EOF
SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 10};
Physical Volume("head") = {1};
Mesh.CharacteristicLengthMax = $h;
Mesh.CharacteristicLengthMin = $h / 2;
Mesh.Optimize = 1;
EOF
    region='[[body.dielectric]]
group = "head"
eps_r = 41.5
conductivity = 0.97'
    units='length = "cm"'
    frequency='unit = "MHz"
list = [900]'
  else
    dim=2
    cat > "$name.geo" << EOF
SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 1};
Physical Surface("skin") = {1};
Mesh.CharacteristicLengthMax = $h;
Mesh.CharacteristicLengthMin = $h / 2;
EOF
    region='[[body.metal]]
group = "skin"'
    units='length = "m"'
    # k a = 5 for a = 1 m: f = 5 c / (2 pi).
    frequency='list = [238732414.637843]'
  fi
  cat > "$name.toml" << EOF
[units]
$units
[solver]
method = "compressed"
tolerance = $tolerance
compressed_precision = "$precision"
[[body]]
file = "$name.msh"
$region
[[plane_wave]]
direction = [0, 0, 1]
polarisation = [1, 0, 0]
[frequency]
$frequency
[[output]]
type = "bistatic"
file = "$name.csv"
theta = { start = 0, stop = 180, count = 37 }
EOF
  echo "== $name: gmsh -$dim, element size $h"
  /usr/bin/time -f "mesh (gmsh)          %e s   peak %M kB" \
    gmsh -$dim "$name.geo" -o "$name.msh" -format msh41 -bin -v 1 -nt "$threads"
  if [ -n "$shapes" ]; then
    # shellcheck disable=SC2086 # one argument per shape
    OMP_NUM_THREADS=$threads "$stages" "$name.toml" matrix "$tolerance" $shapes 2>&1 | tee "$name.log"
  else
    OMP_NUM_THREADS=$threads "$stages" "$name.toml" ${tol_arg:-$tolerance} 2>&1 | tee "$name.log"
  fi
done
