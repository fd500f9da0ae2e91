% Checks the exact series of the perfectly conducting sphere against its Rayleigh limit (ka << 1)
% and its optical limit (ka >> 1); fails when a coefficient, a plane or a normalisation is wrong.
function test_pec_sphere_series()
  % Rayleigh: the sphere is an electric dipole plus a magnetic dipole of half the strength,
  % sigma/(pi a^2) = 4 x^4 |cos th - 1/2|^2 (E-plane), 4 x^4 |1 - cos th / 2|^2 (H-plane),
  % back-scatter 9 x^4, total 10/3 x^4; relative corrections are O(x^2).
  x = 0.01;
  th = linspace(0, pi, 7);
  [sE, sH, sB, sX] = pec_sphere_rcs(x, th);
  assert(max(abs(sE - 4 * x^4 * (cos(th) - 0.5).^2)) < 1e-3 * 9 * x^4, 'Rayleigh E-plane');
  assert(max(abs(sH - 4 * x^4 * (1 - cos(th) / 2).^2)) < 1e-3 * 9 * x^4, 'Rayleigh H-plane');
  assert(abs(sB / (9 * x^4) - 1) < 1e-3, 'Rayleigh back-scatter');
  assert(abs(sX / (10 / 3 * x^4) - 1) < 1e-3, 'Rayleigh total cross section');
  % In m^2 with a radius: scales with pi a^2.
  [~, ~, sBa] = pec_sphere_rcs(x, pi, 0.25);
  assert(abs(sBa / (9 * x^4 * pi * 0.25^2) - 1) < 1e-3, 'units of the radius');

  % Optical: back-scatter pi a^2 (specular point of radius of curvature a), extinction 2 pi a^2.
  for x = [100, 300]
    [~, ~, sB, sX] = pec_sphere_rcs(x, pi);
    assert(abs(sB - 1) < 2 / x, sprintf('optical back-scatter at ka = %g: %g', x, sB));
    assert(abs(sX - 2) < 0.1, sprintf('extinction at ka = %g: %g', x, sX));
  end
  % Both planes meet the back-scatter value at theta = pi, for a resonant size too.
  [sE, sH, sB] = pec_sphere_rcs(1.7, pi);
  assert(abs(sE - sB) < 1e-12 * sB && abs(sH - sB) < 1e-12 * sB, 'planes at theta = pi');
end
