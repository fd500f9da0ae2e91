% Checks the first resonance of a strip dipole three ways: the impedance sweep, Hallen's equation
% for the equivalent wire (radius w/4), and the pole of the moment matrix from its condition
% estimate at complex frequencies; fails when they disagree or leave 0.46..0.48 wavelengths.
function test_dipole_resonance()
  cst = hybmom.phys_const();
  cst.ExactAttenuation = true;     % complex frequencies below
  L = 0.5;
  w = 0.01;
  [P, t] = hybmom.plate_mesh(L, w, 20, 1);
  geom = hybmom.build_geom(P, t);
  port = hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]);
  f = linspace(240e6, 320e6, 9);
  sw = hybmom.port_sweep(geom, [], cst, f, port, 'Progress', false);
  assert(numel(sw.resonance) == 1, 'one resonance in the band');
  fres = sw.resonance;
  Lres = L * fres / cst.c;         % resonant length in wavelengths
  % Hallen: the length where the reactance of the wire crosses zero at a fixed wavelength.
  X = @(len) imag(thin_wire_dipole(len, w / 4, 2 * pi, 20));
  a = 0.46;
  b = 0.48;
  for it = 1:6
    c = b - X(b) * (b - a) / (X(b) - X(a));
    a = b;
    b = c;
  end
  fprintf('dipole resonance: %.4f lambda (sweep), %.4f (Hallen); ', Lres, b);
  assert(Lres > 0.46 && Lres < 0.48 && abs(Lres - b) < 0.005, 'resonant length');
  % S11 for 50 ohm dips at the resonance and the band lies around it.
  assert(~isempty(sw.band) && sw.band(1) < fres && sw.band(2) > fres);
  % The pole: hybmom.find_resonances on log10 rcond over complex f (Im f > 0: decaying).
  res = hybmom.find_resonances(geom, [], cst, [250e6 310e6 5e6 45e6], 'Progress', false, ...
                               'Steps', [13 9]);
  assert(numel(res.f) == 1, 'one pole in the rectangle');
  z = [real(res.f) imag(res.f)] / 1e6;
  fprintf('pole %.1f %+.1fj MHz (log10 rcond %.1f), sweep %.1f MHz\n', z(1), z(2), ...
          res.log10rcond, fres / 1e6);
  assert(res.depth > 2 && z(2) > 0, 'a pole');
  assert(abs(norm(z) * 1e6 / fres - 1) < 0.04, 'pole against the sweep');
end
