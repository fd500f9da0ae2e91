% accurate_fill_time(threads): the metal fill of hybmat with and without cst.AccurateFill, on the
% almond at 7 GHz (gmsh mesh of 4.3 mm, about 8,100 unknowns) and a PEC sphere of 5,120 triangles
% (ka = 1). hybmat runs in its fill-only mode (flag 2: the matrix is filled, scaled and dropped);
% the best of three runs is printed. Run it with OMP_NUM_THREADS set, e.g.
%   OMP_NUM_THREADS=1 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'bench'); accurate_fill_time"
function accurate_fill_time()
  cst = hybmom.phys_const();
  [P, t] = hybmom.almond_mesh(4.3e-3);
  cases = {'almond 4.3 mm, 7 GHz', hybmom.build_geom(P, t), 2 * pi * 7e9};
  [P, t] = hybmom.sphere_mesh(1.0, 4);
  cases(2, :) = {'sphere, 5120 triangles, ka = 1', hybmom.build_geom(P, t), cst.c};
  for k = 1:size(cases, 1)
    geom = cases{k, 2};
    best = best_fill_times(geom, [], cst, cases{k, 3});
    fprintf('%s, %d unknowns: plain %.3f s, accurate %.3f s, ratio %.2f\n', cases{k, 1}, ...
            geom.EdgesTotal, best(1), best(2), best(2) / best(1));
  end
end
