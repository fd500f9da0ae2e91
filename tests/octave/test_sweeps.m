% Checks hybmom.rcs_sweep: a plate's monostatic sweep against per-angle solves, a cube's broadside
% back-scatter against physical optics and its extinction against the integrated scattering
% (optical theorem), and the CSV and MAT outputs. Fails with error() on a wrong column, angle,
% polarisation, frequency or unit.
function test_sweeps()
  cst = hybmom.phys_const();
  f = 300e6;
  lam = cst.c / f;
  k = 2 * pi / lam;

  % Plate 0.6 x 0.4 m, 9 x 6 cells: the sweep over 5 angles (one factorisation per frequency)
  % against one solve per angle and polarisation, at two frequencies.
  [P, t] = hybmom.plate_mesh(0.6, 0.4, 9, 6);
  geom = hybmom.build_geom(P, t);
  th = linspace(0, 1.2, 5);
  ph = 0.3;
  fs = [f / 2, f / 1.5];
  warning('off', 'hybmom:coarseMesh');
  res = hybmom.rcs_sweep(geom, [], cst, fs, 'monostatic', th, ph, 'Progress', false);
  assert(isequal(size(res.sigma_tt), [2, 5]) && isequal(size(res.F), [2, 5, 2, 2]));
  pols = {'theta', 'phi'};
  for i = 1:2
    for j = 1:numel(th)
      for p = 1:2
        sol = hybmom.solve(geom, [], cst, fs(i), hybmom.incoming_wave(th(j), ph, pols{p}));
        [Ft, Fp] = hybmom.far_field(cst, geom, sol.I, fs(i), th(j), ph);
        got = squeeze(res.F(i, j, :, p));
        assert(norm(got - [Ft; Fp]) < 1e-10 * norm([Ft; Fp]), 'plate f %d angle %d pol %d', i, j, p);
      end
    end
  end
  % Reciprocity of the monostatic cross-polar terms: sigma_pt = sigma_tp.
  assert(max(abs(res.sigma_pt(:) - res.sigma_tp(:))) < 1e-6 * max(res.sigma_tt(:)));

  % CSV and MAT round trips.
  file = [tempname() '.csv'];
  hybmom.sweep_csv(res, file);
  fid = fopen(file);
  head = fgetl(fid);
  fclose(fid);
  assert(strncmp(head, 'f_Hz,theta_deg,phi_deg,sigma_tt_m2', 34));
  rows = dlmread(file, ',', 1, 0);
  delete(file);
  assert(isequal(size(rows), [10, 11]));
  assert(max(abs(rows(:, 1) - [fs fs fs fs fs]')) < 1e-6);
  assert(max(abs(rows(:, 2) - kron(th', [1; 1]) * 180 / pi)) < 1e-7);
  assert(max(abs(rows(:, 4) ./ res.sigma_tt(:) - 1)) < 1e-9);
  assert(max(abs(rows(:, 11) - 10 * log10(res.sigma_pp(:)))) < 1e-8);
  mat = [tempname() '.mat'];
  save('-v7', mat, 'res');
  back = load(mat);
  delete(mat);
  assert(isequal(back.res.F, res.F));

  % Cube of side one wavelength, 12 cells per side (1728 triangles), lit broadside from +z.
  a = lam;
  [P, t] = hybmom.box_mesh(a, 12);
  geom = hybmom.build_geom(P, t);
  mono = hybmom.rcs_sweep(geom, [], cst, f, 'monostatic', 0, 0, 'Polarisation', 'theta', ...
                          'Progress', false);
  po = 4 * pi * a^4 / lam^2;                    % physical optics of a flat face of area a^2
  err = 10 * log10(mono.sigma_tt / po);
  assert(abs(err) < 0.5, 'cube back-scatter %.3f dB from physical optics', err);
  assert(all(isnan(mono.sigma_tp(:))));
  % Optical theorem: sigma_ext = -(4 pi / k) Im(F(forward) . pol^*) / E0 equals the integral of
  % 4 pi |F|^2 / (4 pi) over the sphere (Gauss-Legendre in cos theta, 48 x 96 points).
  nth = 48;
  nph = 96;
  beta = 0.5 ./ sqrt(1 - (2 * (1:nth - 1)).^(-2));
  [V, D] = eig(diag(beta, 1) + diag(beta, -1));
  [TH, PH] = ndgrid(acos(diag(D)), (0:nph - 1) * 2 * pi / nph);
  W = repmat(2 * V(1, :)'.^2, 1, nph) * 2 * pi / nph;
  wave = hybmom.incoming_wave(0, 0, 'theta', 2);
  bi = hybmom.rcs_sweep(geom, [], cst, f, 'bistatic', wave, [pi; 0; TH(:)], [0; 0; PH(:)], ...
                        'Progress', false);
  [~, tf, pf] = hybmom.far_field_directions(pi, 0);
  Ff = tf * bi.Ftheta(1) + pf * bi.Fphi(1);
  ext = -(4 * pi / k) * imag(wave.polarisation(:)' * Ff) / wave.amplitude;
  sca = sum(W(:) .* bi.sigma(3:end)') / (4 * pi);
  assert(abs(ext / sca - 1) < 0.01, 'optical theorem: extinction / scattering - 1 = %.4f', ext / sca - 1);
  assert(abs(bi.sigma(2) / (mono.sigma_tt + mono.sigma_pt) - 1) < 1e-10);   % both routes

  expect_error(@() hybmom.rcs_sweep(geom, [], cst, f, 'forward', 0, 0), 'rcs_sweep: kind is');
  expect_error(@() hybmom.rcs_sweep(geom, [], cst, -f, 'monostatic', 0, 0), 'rcs_sweep: f must be');
end
