#!/usr/bin/env bash
# CI: builds the Octave package, installs it with pkg install into a temporary prefix from a clean
# Octave (no project folder on its path, started in an empty folder), loads it, solves a small
# sphere from it against the exact series and checks `help hybmat` and the version.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/hybmom-pkg-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
tarball=$(bash scripts/make-octave-pkg.sh "$work" | tail -1)
version=$(sed -nE 's/^project\(hybmom VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
mkdir -p "$work/prefix" "$work/run"
start=$(date +%s)
cd "$work/run"
# pkg install runs make with OMP_NUM_THREADS jobs when it is set.
OMP_NUM_THREADS=${OMP_NUM_THREADS:-6} octave-cli --norc --no-gui --no-history -q --eval "
  % A local install with both package lists in the temporary prefix: as root, pkg install would
  % otherwise install globally and record the package in the system's list.
  pkg('prefix', '$work/prefix', '$work/prefix');
  pkg('local_list', '$work/prefix/octave_packages');
  pkg('global_list', '$work/prefix/global_packages');
  pkg('install', '-local', '$tarball');
  pkg('load', 'hybmom');
  assert(strcmp(hybmom.version(), '$version'), 'package reports %s', hybmom.version());
  assert(exist('hybmat') == 3, 'hybmat is not the compiled module');
  text = evalc('help hybmat');
  assert(~isempty(strfind(text, 'HYBMAT  ')) && ~isempty(strfind(text, 'hybmom $version.')), ...
         'help hybmat does not show its help');
  cst = hybmom.phys_const();
  a = 0.3;  f = cst.c / (2 * pi * a);  k = 1 / a;            % ka = 1
  [P, t] = hybmom.sphere_mesh(a, 2);
  geom = hybmom.build_geom(P, t);
  sol = hybmom.solve(geom, [], cst, f, struct('type', 'plane_wave'));  I = sol.I;
  theta = linspace(0, pi, 37);
  [Ft, Fp] = hybmom.far_field(cst, geom, I, f, theta, 0);
  err = 10 * log10(hybmom.bistatic_rcs(Ft, Fp) ./ hybmom.pec_sphere_rcs(1, theta, a));
  assert(max(abs(err)) < 0.5, 'installed package: RCS %.2f dB off the series', max(abs(err)));
  fprintf('pkg install/load hybmom %s: help hybmat shown, sphere RCS within %.2f dB of the series\n', ...
          hybmom.version(), max(abs(err)));
"
echo "octave package check: $(( $(date +%s) - start )) s"
