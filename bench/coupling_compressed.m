% coupling_compressed(cases): the compressed solve of metal with a dielectric body against the
% dense solve with the accurate fill: relative error of X, the far field's largest difference in dB
% (within 20 dB of the peak, two cuts), the compression time (best of two) with and without the
% accurate rule.
% cases: 'coated' (a conducting core in a lossy shell), 'beside' (a PEC sphere beside a lossy
% ball), or a cell of both (the default).
% Run: OMP_NUM_THREADS=4 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'bench'); coupling_compressed"
function coupling_compressed(cases)
  if nargin < 1
    cases = {'coated', 'beside'};
  end
  if ischar(cases)
    cases = {cases};
  end
  warning('off', 'hybmom:coarseMesh');
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  tilted = struct('type', 'plane_wave', 'direction', [1 0 1] / sqrt(2), 'polarisation', [0 1 0]);
  for k = 1:numel(cases)
    [geom, G, cst, f, name] = build_case(cases{k});
    n = geom.EdgesTotal + G.EdgesTotal;
    tic;
    dense = hybmom.solve(geom, G, cst, f, {wave, tilted}, 'Progress', false);
    td = toc;
    fprintf('%s: %d unknowns (%d metal), dense accurate solve %.1f s\n', name, n, ...
            geom.EdgesTotal, td);
    for accurate = [true, false]
      c = cst;
      c.AccurateFill = accurate;
      for tol = [1e-4, 1e-5]
        % Best of two compressions (a shared machine's timings are noisy).
        best = inf;
        for run = 1:2
          sol = hybmom.solve(geom, G, c, f, {wave, tilted}, 'Method', 'compressed', ...
                             'Tolerance', tol, 'Progress', false);
          best = min(best, sol.compression.Seconds(2));
        end
        e = 0;
        for q = 1:2
          e = max(e, norm(sol.X(:, q) - dense.X(:, q)) / norm(dense.X(:, q)));
        end
        dB = far_field_dB(geom, G, cst, dense, c, sol);
        fprintf(['  compressed %g, accurate %d: X off by %.2e, far field by %.4f dB; ', ...
                 'compression %.2f s, stored %.1f MB, estimated %.1f MB, largest rank %d\n'], ...
                tol, accurate, e, dB, best, sol.compression.StoredBytes / 1e6, ...
                sol.compression.EstimatedBytes / 1e6, sol.compression.MaxRank);
      end
    end
  end
end

function [geom, G, cst, f, name] = build_case(which)
  switch which
    case 'coated'
      % A 2 cm conducting core in a 5 cm shell, eps_r 4, tan delta 0.2, k0 b = 1.5.
      b = 0.05;
      [P, T, t] = hybmom.dielectric_ball_mesh(10, b, [0; 0; 0], 4);
      geom = hybmom.build_geom(P, t);
      [G, cst] = hybmom.dielectric_geom(P, T, 4, 0.2, geom);
      f = 1.5 / b * cst.c / (2 * pi);
      name = 'coated sphere (core 2 cm, shell 5 cm)';
    case 'beside'
      % A PEC sphere of 5 cm radius 2 cm from a lossy ball of 4 cm (eps_r 10, tan delta 0.3).
      [P, t] = hybmom.sphere_mesh(0.05, 3);
      geom = hybmom.build_geom(P, t);
      [P, T] = hybmom.dielectric_ball_mesh(6, 0.04, [0.11; 0; 0]);
      [G, cst] = hybmom.dielectric_geom(P, T, 10, 0.3, geom);
      f = 1.0e9;
      name = 'PEC sphere beside a lossy ball';
  end
end

function dB = far_field_dB(geom, G, cstDense, dense, cst, sol)
  th = linspace(0, pi, 37);
  dB = 0;
  for ph = [0 pi / 2]
    [a, b] = hybmom.solution_far_field(geom, G, cstDense, dense, th, ph);
    [c, d] = hybmom.solution_far_field(geom, G, cst, sol, th, ph);
    ref = 10 * log10(abs(a).^2 + abs(b).^2);
    got = 10 * log10(abs(c).^2 + abs(d).^2);
    seen = ref > max(ref(:)) - 20;
    dB = max(dB, max(abs(got(seen) - ref(seen))));
  end
end
