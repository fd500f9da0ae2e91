#!/usr/bin/env bash
# Builds the Octave package hybmom-<version>.tar.gz (the CMake project version) in the folder given
# (default: the top folder). Install it in Octave with
#   pkg install hybmom-<version>.tar.gz
#   pkg load hybmom
# Layout: DESCRIPTION, INDEX, COPYING; inst/ the toolkit (+hybmom) and the help file of every
# compiled module; src/ the sources and a Makefile that builds the modules with the project's CMake
# on the user's machine (needs cmake, a C++17 compiler, liboctave-dev and libopenblas-dev) and puts
# them into inst/ beside their help files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
outdir=$(cd "${1:-.}" && pwd)
version=$(sed -nE 's/^project\(hybmom VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make-octave-pkg: no project version in CMakeLists.txt" >&2; exit 1; }
work=$(mktemp -d /tmp/hybmom-pkg.XXXXXX)
trap 'rm -rf "$work"' EXIT
pkg="$work/hybmom-$version"
mkdir -p "$pkg/inst" "$pkg/src/hybmom"

# The sources the modules need (tracked files only; no tests, benchmarks, examples or docs).
git ls-files -z -- CMakeLists.txt cmake ':!:tests' ':!:bench' ':!:docs' ':!:examples' \
    ':!:matlab' ':!:scripts' ':!:packaging' ':!:.ci' ':!:*.md' ':!:CMakePresets.json' \
    ':!:LICENSE' '*' | tar -C "$root" --null -T - -cf - | tar -C "$pkg/src/hybmom" -xf -
cp packaging/octave/Makefile "$pkg/src/Makefile"

# The toolkit, and the help of the modules with the version filled in.
cp -r matlab/+hybmom "$pkg/inst/"
modules=()
for help in mex/help/*.m.in; do
  name=$(basename "$help" .m.in)
  modules+=("$name")
  sed "s/@HYB_VERSION@/$version/g" "$help" >"$pkg/inst/$name.m"
done
grep -q "'$version'" "$pkg/inst/+hybmom/version.m" ||
  { echo "make-octave-pkg: hybmom.version() does not report $version" >&2; exit 1; }

cp LICENSE "$pkg/COPYING"
cat >"$pkg/DESCRIPTION" <<DESC
Name: hybmom
Version: $version
Date: $(date -u +%Y-%m-%d)
Author: the hybmom developers
Maintainer: the hybmom developers
Title: Method of moments for metal surfaces and dielectric bodies
Description: Compiled modules that assemble and solve the moment matrix of perfectly
 conducting surfaces (triangles, edge basis functions) and lossy dielectric bodies
 (tetrahedra), with mesh builders, excitations, far fields and exact sphere series in the
 package folder +hybmom (call hybmom.name after pkg load hybmom).
Depends: octave (>= 7.0.0)
BuildRequires: cmake, libopenblas-dev
License: BSD-3-Clause
DESC
{
  echo "hybmom >> Method of moments for metal surfaces and dielectric bodies"
  echo "Compiled modules"
  echo " ${modules[*]}"
  echo "Toolkit (package folder +hybmom)"
  for f in matlab/+hybmom/*.m; do echo " hybmom.$(basename "$f" .m)"; done
} >"$pkg/INDEX"

tar -C "$work" -czf "$outdir/hybmom-$version.tar.gz" "hybmom-$version"
echo "$outdir/hybmom-$version.tar.gz"
