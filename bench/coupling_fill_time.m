% coupling_fill_time(): the fill of hybmat with and without cst.AccurateFill on a mixed case, a
% lossy shell (n = 12 cubes a side, 9,072 tetrahedra) on a conducting core (432 triangles), kb = 1.
% hybmat runs in its fill-only mode (flag 2); the best of three runs is printed. The metal block is
% small here, so the difference is mostly the coupling block's graded rule. Run it with
% OMP_NUM_THREADS set, e.g.
%   OMP_NUM_THREADS=1 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'bench'); coupling_fill_time"
function coupling_fill_time()
  b = 0.05;
  [P, T, t] = hybmom.dielectric_ball_mesh(12, b, [0; 0; 0], 6);
  geom = hybmom.build_geom(P, t);
  [G, cst] = hybmom.dielectric_geom(P, T, 4, 0.2, geom);
  omega = cst.c / b;
  best = best_fill_times(geom, G, cst, omega);
  fprintf('shell %d tetrahedra, core %d triangles, %d + %d unknowns: plain %.3f s, accurate %.3f s, ratio %.2f\n', ...
          G.TetrahedraTotal, geom.TrianglesTotal, geom.EdgesTotal, G.EdgesTotal, best(1), best(2), ...
          best(2) / best(1));
end
