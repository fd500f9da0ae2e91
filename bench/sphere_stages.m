% sphere_stages(level): wall time of each stage of a PEC sphere scattering run (radius 0.3 m,
% ka = 1; level 4 is 5,120 triangles and 7,680 unknowns): build_geom, sheetdrive, hybmat (flag 1)
% and the far field on two cuts of 181 directions; the fill and scaling alone (hybmat with flag 2,
% which assembles and discards) are timed too, so that hybmat minus fill is the dense solve. Run from the repository root after
%   addpath('build/modules'); addpath('matlab'); addpath('bench');
% with the modules of the build to measure (the thread count is the process's OMP_NUM_THREADS).
function t = sphere_stages(level)
  if nargin < 1
    level = 4;
  end
  cst = hybmom.phys_const();
  a = 0.3;
  f = cst.c / (2 * pi * a);
  k = 2 * pi * f / cst.c;
  [P, tri] = hybmom.sphere_mesh(a, level);
  t = zeros(1, 5);
  tic;
  geom = hybmom.build_geom(P, tri);
  t(1) = toc;
  E = hybmom.plane_wave(geom, k, [0 0 1], [1 0 0]);
  tic;
  V = sheetdrive(geom, E);
  t(2) = toc;
  tic;
  hybmat(geom, [], cst, 2 * pi * f, 0, 2);
  t(5) = toc;
  tic;
  X = hybmat(geom, [], cst, 2 * pi * f, 0, 1, V);
  t(3) = toc;
  I = 1j * 2 * pi * f * X;
  th = linspace(0, pi, 181);
  tic;
  [Ft, Fp] = hybmom.far_field(cst, geom, I, f, th, 0, 'radprobe');
  [Ft, Fp] = hybmom.far_field(cst, geom, I, f, th, pi / 2, 'radprobe');
  t(4) = toc;
  fprintf(['NT %d, N %d: build_geom %.2f s, sheetdrive %.2f s, hybmat %.2f s, far field ' ...
           '%.2f s; fill and scaling alone %.2f s\n'], geom.TrianglesTotal, geom.EdgesTotal, t);
end
