% example_backscatter(outdir): back-scatter RCS of a perfectly conducting sphere (radius 0.3 m,
% 1280 triangles) over ka = 0.2 .. 3 against the exact series; prints the error in dB and plots
% both (outdir/sphere_backscatter.png). The quick form (quick_form) takes 320 triangles and every
% second frequency.
function err = example_backscatter(outdir)
  if nargin < 1
    outdir = 'out';
  end
  cst = hybmom.phys_const();
  a = 0.3;
  ka = 0.2:0.1:3;
  level = 3;
  if quick_form()
    ka = 0.2:0.2:3;
    level = 2;
    % 320 triangles are coarse above ka = 2 on purpose; the error line below says by how much.
    coarse = warning('off', 'hybmom:coarseMesh');
    restore = onCleanup(@() warning(coarse));
  end
  [P, t] = hybmom.sphere_mesh(a, level);
  geom = hybmom.build_geom(P, t);
  % One sweep over the frequencies (one factorisation each, with a progress line).
  f = ka * cst.c / (2 * pi * a);
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  res = hybmom.rcs_sweep(geom, [], cst, f, 'bistatic', wave, pi, 0);
  s = res.sigma(:, 1, 1).';
  [~, ~, m] = hybmom.pec_sphere_rcs(ka, pi, a);
  err = 10 * log10(s(:) ./ m(:));
  fprintf('back-scatter, %d triangles (%.1f edges per wavelength at ka = 3), ka = %g..%g:\n', ...
         geom.TrianglesTotal, 2 * pi * a / 3 / mean(geom.EdgeLength), ka(1), ka(end));
  fprintf('  max error %.3f dB (at ka = %.1f), RMS %.3f dB\n', max(abs(err)), ...
         ka(find(abs(err) == max(abs(err)), 1)), sqrt(mean(err.^2)));
  h = offscreen_figure(900, 450);
  kf = linspace(ka(1), ka(end), 400);
  [~, ~, mf] = hybmom.pec_sphere_rcs(kf, pi);
  semilogy(kf, mf, 'b-', ka, s / (pi * a^2), 'ro');
  xlabel('ka');
  ylabel('back-scatter RCS / (pi a^2)');
  title(sprintf('PEC sphere back-scatter, %d triangles: max error %.3f dB, RMS %.3f dB', ...
                geom.TrianglesTotal, max(abs(err)), sqrt(mean(err.^2))));
  legend('exact series', 'MoM', 'location', 'southeast');
  grid on;
  print(h, '-dpng', '-r80', fullfile(outdir, 'sphere_backscatter.png'));
  close(h);
end
