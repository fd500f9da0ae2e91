% irregular_plate_solve(file, repeats, nx, ny): solves an irregular plate of about 2 nx ny
% triangles (default 38 x 32: 2,432 triangles, 3,570 edge unknowns) `repeats` times with hybmat
% (flag 1 with two right-hand sides, then flag 0) on the calling process's threads and saves X and
% rcond of the last round to `file` (none when empty). Used by test_solver_threads, which runs it
% under several OMP_NUM_THREADS, and by the valgrind run of a large call.
function irregular_plate_solve(file, repeats, nx, ny)
  if nargin < 3
    nx = 38;
    ny = 32;
  end
  [I, J] = ndgrid(0:nx, 0:ny);
  % Interior points moved by up to 0.35 cells in a fixed pseudo-random pattern: triangles of mixed
  % shapes and sizes, as a mesh generator makes them.
  inner = I > 0 & I < nx & J > 0 & J < ny;
  jx = 0.35 * sin(12.9898 * I + 78.233 * J) .* inner;
  jy = 0.35 * cos(39.346 * I + 11.135 * J) .* inner;
  x = (I + jx) / nx;
  y = 0.8 * (J + jy) / ny;
  t = delaunay(x(:), y(:))';
  P = [x(:)'; y(:)'; zeros(1, numel(x))];
  geom = hybmom.build_geom(P, t, 'OrderM', 3);
  cst = struct('epsilon', 8.854187817e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [], 'tan_delta', []);
  wr = 2 * pi * 3e8;
  k0 = wr / cst.c;
  E = [1; 0.3; 0] * exp(-1i * k0 * (0.6 * geom.PointsFC(1, :) + 0.8 * geom.PointsFC(3, :)));
  V = sheetdrive(geom, E);
  V = [V, conj(V)];
  for r = 1:repeats
    X = hybmat(geom, [], cst, wr, 0, 1, V);
    rc = hybmat(geom, [], cst, wr, 0, 0);
  end
  NT = size(t, 2);
  fprintf('irregular plate: %d triangles, %d unknowns, rcond %g\n', NT, size(X, 1), rc);
  if ~isempty(file)
    save('-binary', file, 'X', 'rc', 'NT');
  end
end
