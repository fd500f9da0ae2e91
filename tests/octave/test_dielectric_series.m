% Checks the exact sphere series against published values: Bohren-Huffman's sphere (m = 1.55, x = 5.213), the electrostatic polarisation, the TM1 resonance of eps_r = 4 and the conducting core.
% Fails with error() when a coefficient, a cross section, the polarisation or the pole is off.
function test_dielectric_series()
  % Bohren and Huffman's test sphere: radius 0.525, wavelength 0.6328, m = 1.55:
  % Qsca = Qext = 3.10543, Qback = 2.92534.
  k = 2 * pi / 0.6328;
  a = 0.525;
  S = hybmom.dielectric_sphere_series(k, a, 1.55^2, 0, [0 pi]);
  x = k * a;
  n = (1:numel(S.a))';
  qsca = 2 / x^2 * sum((2 * n + 1) .* (abs(S.a).^2 + abs(S.b).^2));
  qext = 2 / x^2 * sum((2 * n + 1) .* real(S.a + S.b));
  qback = S.sigmaE(2) / (pi * a^2);
  check(qsca, 3.10543, 2e-6, 'Qsca');
  check(qext, 3.10543, 2e-6, 'Qext');
  check(qback, 2.92534, 2e-6, 'Qback');
  check(S.sigmaH(2), S.sigmaE(2), 1e-12, 'backscatter is the same in both planes');

  % Electrostatic limit: p = eps0 (eps - 1) V 3 / (eps + 2) E0, lossy too (exp(+j omega t)).
  eps0 = 1 / (4e-7 * pi * 299792458^2);
  r = 0.02;
  for c = [4 0; 4 0.5; 30 0.1]'
    epsc = c(1) * (1 - 1j * c(2));
    S = hybmom.dielectric_sphere_series(1e-4 / r, r, c(1), c(2), 0);
    check(S.p, eps0 * (epsc - 1) * (4 * pi / 3) * r^3 * 3 / (epsc + 2), 1e-7, 'static polarisation');
  end

  % First natural resonance of the eps_r = 4 sphere (TM1): ka = 1.1362178 + 0.6306340j.
  check(hybmom.dielectric_sphere_pole(4, 1, 'TM', 1.1 + 0.6j), 1.1362178 + 0.6306340j, 1e-7, 'TM1 pole');

  % A conducting core in a shell of free space is the bare conducting sphere: a_n = psi'/xi',
  % b_n = psi/xi at k * core.
  core = 0.3;
  S = hybmom.dielectric_sphere_series(3.1, 0.45, 1, 0, 0, core);
  z = 3.1 * core;
  n = (1:numel(S.a))';
  j = @(q) sqrt(pi / (2 * z)) * besselj(q + 0.5, z);
  h = @(q) j(q) + 1i * sqrt(pi / (2 * z)) * bessely(q + 0.5, z);
  psi = z * j(n); dpsi = z * j(n - 1) - n .* j(n);
  xi = z * h(n); dxi = z * h(n - 1) - n .* h(n);
  check(S.a, dpsi ./ dxi, 1e-9, 'conducting core a_n');
  check(S.b, psi ./ xi, 1e-9, 'conducting core b_n');
end

function check(got, want, tol, what)
  err = max(abs(got(:) - want(:))) / max(abs(want(:)));
  if ~(err <= tol)
    error('%s: relative error %.3g exceeds %.3g', what, err, tol);
  end
end
