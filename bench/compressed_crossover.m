% compressed_crossover(counts, tolerance, denseLimit): the compressed solve (hybmat's
% const.Compression) against the dense solve of a PEC sphere (radius 0.3 m, ka = 5, x-polarised
% wave along +z) meshed by gmsh to about each of the unknown counts (default 2,000 to 20,000):
% wall time of each, the compressed matrix's bytes per unknown, its largest rank, the GMRES
% iterations, the relative error of X and the largest far-field difference in dB (E- and H-plane,
% where within 20 dB of the peak), and the process's peak memory after the compressed solve (it
% runs first; Linux's VmHWM). The dense solve runs only where its 16 N^2 bytes stay below
% denseLimit bytes (default 4 GiB). Run from the repository root after
%   addpath('build/modules'); addpath('matlab'); addpath('bench');
% with the process's OMP_NUM_THREADS threads; the table is printed and returned.
function rows = compressed_crossover(counts, tolerance, denseLimit)
  if nargin < 1 || isempty(counts)
    counts = [2000 5000 10000 15000 20000];
  end
  if nargin < 2 || isempty(tolerance)
    tolerance = 1e-4;
  end
  if nargin < 3 || isempty(denseLimit)
    denseLimit = 4 * 2^30;
  end
  warning('off', 'hybmom:coarseMesh');
  cst = hybmom.phys_const();
  cst.AccurateFill = false;
  a = 0.3;
  f = 5 / a * cst.c / (2 * pi);
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  th = linspace(0, pi, 91);
  rows = [];
  fprintf(['%7s %9s %9s %8s %8s %6s %6s %10s %8s\n'], 'N', 'dense s', 'compr s', 'kB/unk', ...
          'dense kB', 'rank', 'iter', 'err X', 'dB');
  for target = counts
    % 3/2 edges per triangle, triangles of about sqrt(3)/4 lc^2.
    geom = gmsh_surface_sphere(a, sqrt(4 * pi * a^2 * 1.5 / (target * sqrt(3) / 4)));
    n = geom.EdgesTotal;
    r = struct('N', n, 'dense', NaN, 'compressed', NaN, 'kBPerUnknown', NaN, 'rank', NaN, ...
               'iterations', NaN, 'errorX', NaN, 'dB', NaN, 'seconds', [], 'peakGB', NaN);
    t0 = tic;
    sol = hybmom.solve(geom, [], cst, f, wave, 'Method', 'compressed', 'Tolerance', tolerance, ...
                       'Progress', false);
    r.compressed = toc(t0);
    info = sol.compression;
    r.kBPerUnknown = info.StoredBytes / n / 1e3;
    r.rank = info.MaxRank;
    r.iterations = info.Iterations;
    r.seconds = info.Seconds;
    r.peakGB = process_memory('peak') / 1e9;
    if 16 * n^2 <= denseLimit
      t0 = tic;
      dense = hybmom.solve(geom, [], cst, f, wave, 'Progress', false);
      r.dense = toc(t0);
      r.errorX = norm(sol.X - dense.X) / norm(dense.X);
      for ph = [0 pi / 2]
        [p, q] = hybmom.solution_far_field(geom, [], cst, dense, th, ph);
        [u, v] = hybmom.solution_far_field(geom, [], cst, sol, th, ph);
        ref = 10 * log10(abs(p).^2 + abs(q).^2);
        got = 10 * log10(abs(u).^2 + abs(v).^2);
        seen = ref > max(ref) - 20;
        r.dB = max([r.dB, max(abs(got(seen) - ref(seen)))]);
      end
      clear dense;
    end
    fprintf('%7d %9.2f %9.2f %8.2f %8.2f %6d %6d %10.3g %8.4f\n', n, r.dense, r.compressed, ...
            r.kBPerUnknown, 16 * n / 1e3, r.rank, r.iterations, r.errorX, r.dB);
    fprintf(['        compressed stages (s): tree %.2f, compression %.2f, preconditioner %.2f, ', ...
             'solve %.2f; peak memory %.2f GB\n'], r.seconds, r.peakGB);
    rows = [rows, r];
  end
end
