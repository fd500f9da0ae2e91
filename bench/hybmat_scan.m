% hybmat_scan(calls): wall and CPU time of `calls` hybmat condition estimates (flag 0) on the
% 320-triangle sphere of the resonance map (N = 480), at complex ka along a line of the map's grid.
% Run from the repository root after
%   addpath('build/modules'); addpath('matlab'); addpath('bench');
% under the OMP_NUM_THREADS to measure.
function [wall, cpuTime] = hybmat_scan(calls)
  if nargin < 1
    calls = 300;
  end
  cst = hybmom.phys_const();
  a = 0.3;
  [P, t] = hybmom.sphere_mesh(a, 2);
  geom = hybmom.build_geom(P, t);
  ka = linspace(0.05, 2.2, calls) + 0.6j;
  c0 = cputime();
  tic;
  for q = 1:calls
    r = hybmat(geom, [], cst, real(ka(q)) * cst.c / a, imag(ka(q)) * cst.c / a, 0);
  end
  wall = toc;
  cpuTime = cputime() - c0;
  fprintf('N %d, %d calls: %.2f s wall, %.2f s CPU (%.1f ms per call)\n', geom.EdgesTotal, calls, ...
          wall, cpuTime, 1e3 * wall / calls);
end
