% Checks the exact series of the perfectly conducting sphere against its Rayleigh limit (ka << 1)
% and its optical limit (ka >> 1), and the natural resonances against quoted values and the Hankel
% function; fails when a coefficient, a plane, a normalisation or a resonance polynomial is wrong.
function test_pec_sphere_series()
  % Rayleigh: the sphere is an electric dipole plus a magnetic dipole of half the strength,
  % sigma/(pi a^2) = 4 x^4 |cos th - 1/2|^2 (E-plane), 4 x^4 |1 - cos th / 2|^2 (H-plane),
  % back-scatter 9 x^4, total 10/3 x^4; relative corrections are O(x^2).
  x = 0.01;
  th = linspace(0, pi, 7);
  [sE, sH, sB, sX] = hybmom.pec_sphere_rcs(x, th);
  assert(max(abs(sE - 4 * x^4 * (cos(th) - 0.5).^2)) < 1e-3 * 9 * x^4, 'Rayleigh E-plane');
  assert(max(abs(sH - 4 * x^4 * (1 - cos(th) / 2).^2)) < 1e-3 * 9 * x^4, 'Rayleigh H-plane');
  assert(abs(sB / (9 * x^4) - 1) < 1e-3, 'Rayleigh back-scatter');
  assert(abs(sX / (10 / 3 * x^4) - 1) < 1e-3, 'Rayleigh total cross section');
  % In m^2 with a radius: scales with pi a^2.
  [~, ~, sBa] = hybmom.pec_sphere_rcs(x, pi, 0.25);
  assert(abs(sBa / (9 * x^4 * pi * 0.25^2) - 1) < 1e-3, 'units of the radius');

  % Optical: back-scatter pi a^2 (specular point of radius of curvature a), extinction 2 pi a^2.
  for x = [100, 300]
    [~, ~, sB, sX] = hybmom.pec_sphere_rcs(x, pi);
    assert(abs(sB - 1) < 2 / x, sprintf('optical back-scatter at ka = %g: %g', x, sB));
    assert(abs(sX - 2) < 0.1, sprintf('extinction at ka = %g: %g', x, sX));
  end
  % Both planes meet the back-scatter value at theta = pi, for a resonant size too.
  [sE, sH, sB] = hybmom.pec_sphere_rcs(1.7, pi);
  assert(abs(sE - sB) < 1e-12 * sB && abs(sH - sB) < 1e-12 * sB, 'planes at theta = pi');

  % Natural resonances (exp(+j omega t)): TE1 at j, TM1 at 0.866 + 0.5j, TM2 at 1.807 + 0.702j.
  [z, label] = hybmom.pec_sphere_resonances(3);
  pick = @(name) z(strcmp(label, name));
  assert(min(abs(pick('TE1') - 1j)) < 1e-12, 'TE1');
  assert(min(abs(pick('TM1') - (sqrt(3) / 2 + 0.5j))) < 1e-12, 'TM1');
  assert(min(abs(pick('TM2') - (1.8073 + 0.7020j))) < 1e-4, 'TM2');
  % Each TE_n is a zero of h_n^(2) and each TM_n of [x h_n^(2)(x)]', by Octave's Hankel function.
  for q = 1:numel(z)
    n = sscanf(label{q}(3:end), '%d');
    h = @(x, m) sqrt(pi ./ (2 * x)) .* besselh(m + 0.5, 2, x);
    if label{q}(2) == 'E'
      r = abs(h(z(q), n)) / abs(h(z(q) + 0.1, n));
    else
      d = @(x) x .* h(x, n - 1) - n * h(x, n);  % [x h_n(x)]' = x h_(n-1)(x) - n h_n(x)
      r = abs(d(z(q))) / abs(d(z(q) + 0.1));
    end
    assert(r < 1e-9, sprintf('%s at %s is not a zero (%g)', label{q}, num2str(z(q)), r));
  end
end
