% coupling_mesh_check(): a lossy shell on a conducting core (kb = 1.5, wave along -z), solved on
% the meshes of 8 and 12 cubes a side with and without cst.AccurateFill; prints each E-plane
% pattern's rms and largest difference (dB) from the 12-cube accurate one. About 30 s on 4 threads:
%   OMP_NUM_THREADS=4 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'bench'); coupling_mesh_check"
function coupling_mesh_check()
  b = 0.05;
  warning('off', 'hybmom:coarseMesh');
  th = linspace(0, pi, 13)';
  res = struct();
  for n = [8 12]
    [P, T, t] = hybmom.dielectric_ball_mesh(n, b, [0; 0; 0], n / 2);
    geom = hybmom.build_geom(P, t);
    [G, cst] = hybmom.dielectric_geom(P, T, 4, 0.2, geom);
    f = 1.5 / b * cst.c / (2 * pi);
    exc = struct('type', 'plane_wave', 'direction', [0 0 -1], 'polarisation', [1 0 0], ...
                 'amplitude', 1);
    for accurate = [false true]
      c = cst;
      c.AccurateFill = accurate;
      sol = hybmom.solve(geom, G, c, f, exc, 'Progress', false);
      res.(sprintf('n%d_%d', n, accurate)) = hybmom.solution_far_field(geom, G, c, sol, th, 0);
    end
  end
  db = @(F) 20 * log10(abs(F));
  for k = {'n8_0', 'n8_1', 'n12_0'}
    d = db(res.(k{1})) - db(res.n12_1);
    fprintf('%s against n12_1: E-plane rms %.3f dB, largest %.3f dB\n', k{1}, sqrt(mean(d .^ 2)), ...
            max(abs(d)));
  end
end
