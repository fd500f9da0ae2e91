% Runs the example jobs of examples/jobs through hybmom and checks their figures against the exact
% series (PEC, dielectric and coated spheres), for the cube against the optical theorem and the
% cube's symmetry, and for the strip dipole against Hallen's equation and the power balance;
% fails when a job exits non-zero or a figure leaves its bound.
function cli_example_figures(hybmom_bin, jobs, testdir)
  out = tempname();
  run_job(hybmom_bin, fullfile(jobs, 'pec_sphere.toml'), out);
  run_job(hybmom_bin, fullfile(jobs, 'cube.toml'), out);
  run_job(hybmom_bin, fullfile(jobs, 'dielectric_sphere.toml'), out);
  run_job(hybmom_bin, fullfile(jobs, 'coated_sphere.toml'), out);
  run_job(hybmom_bin, fullfile(jobs, 'dipole.toml'), out);
  c0 = 299792458;

  % PEC sphere, a = 0.3 m, ka = 1, 320 triangles: within 0.42 dB of the series in both planes. With
  % the accurate fill (the program's default) the E-plane error is 0.401 dB, with the one-point
  % rule 0.369: on so coarse a sphere the one-point rule's error partly offsets the facets'.
  r = load(fullfile(out, 'rcs.mat'));
  n = numel(r.theta) / 2;
  th = r.theta(1:n);
  [sE, sH] = hybmom.pec_sphere_rcs(1, th, 0.3);
  dE = 10 * log10(r.rcs(1:n).' ./ sE);
  dH = 10 * log10(r.rcs(n + 1:end).' ./ sH);
  fprintf('PEC sphere: max error %.3f dB (E-plane), %.3f dB (H-plane)\n', max(abs(dE)), max(abs(dH)));
  assert(max(abs(dE)) < 0.42 && max(abs(dH)) < 0.25);
  t = dlmread(fullfile(out, 'rcs.csv'), ',', 2, 0);
  assert(max(abs(t(:, 5) - r.rcs(:))) <= 1e-15 * max(r.rcs(:)), 'CSV and MAT disagree');
  c = dlmread(fullfile(out, 'rcond.csv'), ',', 2, 0);
  assert(size(c, 1) == 9 && all(c(:, 3) > 0 & c(:, 3) <= 1));

  % Dielectric sphere, eps_r 4, ka = 1, 640 tetrahedra: relative L2 error of the RCS below 0.11.
  s = hybmom.dielectric_sphere_series(1 / 0.05, 0.05, 4, 0, th);
  r = load(fullfile(out, 'dielectric_rcs.mat'));
  eE = norm(r.rcs(1:n).' - s.sigmaE) / norm(s.sigmaE);
  eH = norm(r.rcs(n + 1:end).' - s.sigmaH) / norm(s.sigmaH);
  fprintf('dielectric sphere: L2 error %.3g (E-plane), %.3g (H-plane)\n', eE, eH);
  assert(eE < 0.11 && eH < 0.1);

  % Conducting core in an eps_r 4 shell, kb = 1: relative L2 error below 0.13.
  s = hybmom.dielectric_sphere_series(1 / 0.05, 0.05, 4, 0, th, 0.03);
  r = load(fullfile(out, 'coated_rcs.mat'));
  eE = norm(r.rcs(1:n).' - s.sigmaE) / norm(s.sigmaE);
  eH = norm(r.rcs(n + 1:end).' - s.sigmaH) / norm(s.sigmaH);
  fprintf('coated sphere: L2 error %.3g (E-plane), %.3g (H-plane)\n', eE, eH);
  assert(eE < 0.13 && eH < 0.13);

  % Cube: the scattered power over the sphere of directions equals the extinction from the
  % forward amplitude (a lossless scatterer), sigma_ext = -(4 pi / k) Im(F_x(0)) for exp(j w t).
  r = load(fullfile(out, 'cube_rcs.mat'));
  fw = dlmread(fullfile(out, 'cube_forward.csv'), ',', 2, 0);
  th = reshape(r.theta, 36, 36);
  for q = 1:2
    k = 2 * pi * r.frequency(q) / c0;
    s = reshape(r.rcs(:, 1, q), 36, 36);
    sca = sum(sum(s .* sin(th))) * (pi / 36) * (2 * pi / 36) / (4 * pi);
    ext = -4 * pi / k * fw(q, 6);
    fprintf('cube at %g MHz: scattered %.5g m^2, extinction %.5g m^2\n', r.frequency(q) / 1e6, sca, ext);
    % 3e-3: the far field is the one-point sum, the accurate fill's matrix integrates the same
    % pairs more closely, and at 600 MHz the two differ by 0.23 % (0.1 % with the one-point fill).
    assert(abs(sca - ext) < 3e-3 * ext);
  end
  % Back-scatter of the cube seen along z and along x (theta 0 and 90 deg) agree by symmetry.
  b = dlmread(fullfile(out, 'cube_backscatter.csv'), ',', 2, 0);
  for q = 0:1
    assert(abs(b(4 * q + 1, 5) - b(4 * q + 4, 5)) < 2e-3 * b(4 * q + 1, 5));
    assert(abs(b(4 * q + 2, 5) - b(4 * q + 3, 5)) < 2e-3 * b(4 * q + 2, 5));
  end

  % Strip dipole, L = 0.5 m, w = 1 cm, 20 cells per arm: the input impedance against Hallen's
  % equation for a tube of the strip's equivalent radius w / 4 on the same 40 segments (R within
  % 1 %, the strip's X 0..5 ohm above the tube's), S11 = (Zin - Z0) / (Zin + Z0), and for a
  % perfect conductor the radiated power equals the input power; broadside directivity near the
  % 2.15 dBi of the thin half-wave dipole (2.20 for Hallen's current on this width).
  p = dlmread(fullfile(out, 'dipole_port.csv'), ',', 2, 0);
  g = dlmread(fullfile(out, 'dipole_gain.csv'), ',', 2, 0);
  addpath(fullfile(testdir, '..', 'octave'));
  for q = 1:2
    f = p(q, 1);
    zin = p(q, 3) + 1j * p(q, 4);
    zh = thin_wire_dipole(0.5, 0.0025, 2 * pi * f / c0, 40);
    fprintf('dipole at %g MHz: Zin %.2f%+.2fj ohm, Hallen %.2f%+.2fj\n', f / 1e6, real(zin), ...
            imag(zin), real(zh), imag(zh));
    assert(abs(real(zin) - real(zh)) < 0.01 * real(zh));
    assert(imag(zin) - imag(zh) > 0 && imag(zin) - imag(zh) < 5);
    s11 = (zin - 73) / (zin + 73);
    assert(abs(p(q, 10) + 1j * p(q, 11) - s11) < 1e-12);
    rows = g(:, 1) == f;
    balance = g(find(rows, 1), 7) / g(find(rows, 1), 8) - 1;
    broadside = g(rows & g(:, 2) == 90, 5);
    fprintf('dipole at %g MHz: Prad / Pin - 1 = %.1e, broadside directivity %.3f dBi\n', ...
            f / 1e6, balance, broadside(1));
    assert(abs(balance) < 1e-6);
    assert(all(broadside > 2.1 & broadside < 2.25));
    assert(abs(p(q, 9) - real(zin) * abs(p(q, 5) + 1j * p(q, 6))^2 / 2) < 1e-12 * p(q, 9));
  end
  confirm_recursive_rmdir(false, 'local');
  rmdir(out, 's');
end

function run_job(bin, job, out)
  [status, log] = system(sprintf('"%s" run --quiet -o "%s" "%s"', bin, out, job));
  if status ~= 0
    error('hybmom failed on %s (exit %d):\n%s', job, status, log);
  end
end
