% Checks hybmom.find_resonances on a coarse PEC sphere: the TM1 resonance found inside a rectangle
% of complex frequencies near the analytic zero of [x h_1(x)]', nothing reported on the slope
% toward f = 0, the attenuation warning and the refused regions. Fails with error() when a
% resonance is missed, misplaced or invented, or a warning or error is missing.
function test_find_resonances()
  cst = hybmom.phys_const();
  a = 0.3;
  [P, t] = hybmom.sphere_mesh(a, 1);          % 80 triangles
  geom = hybmom.build_geom(P, t);
  f = @(ka) ka * cst.c / (2 * pi * a);
  ka = @(fr) fr * 2 * pi * a / cst.c;
  [exact, label] = hybmom.pec_sphere_resonances(1);
  tm1 = exact(strcmp(label, 'TM1'));
  lastwarn('');
  res = hybmom.find_resonances(geom, [], cst, [f(0.6) f(1.2) f(0.3) f(0.8)], 'Steps', [7 6], ...
                               'Progress', false);
  assert(numel(res.f) == 1, 'expected one resonance, found %d', numel(res.f));
  assert(abs(ka(res.f) - tm1) < 0.06, 'TM1 at ka = %s, analytic %s', num2str(ka(res.f)), num2str(tm1));
  assert(res.depth > 1 && res.log10rcond < min(res.map(:)));
  assert(abs(res.size - 2 * a) < 1e-12 && abs(res.kimD - 2 * imag(ka(res.f))) < 1e-9);
  assert(res.distorted);                      % |Im k| D = 2 Im(ka) = 1.03 > 0.8
  [msg, id] = lastwarn();
  if res.exact
    assert(isempty(msg), 'no warning expected with the exact attenuation factor');
  else
    assert(strcmp(id, 'hybmom:attenuationSeries'), 'the attenuation warning is missing');
  end
  % The background falls toward f = 0: its lowest point is a corner, not a resonance.
  res = hybmom.find_resonances(geom, [], cst, [f(0.05) f(0.4) f(0.1) f(0.4)], 'Steps', [6 5], ...
                               'Progress', false);
  assert(isempty(res.f), 'a resonance reported on the slope toward f = 0');
  expect_error(@() hybmom.find_resonances(geom, [], cst, [-1 1 -1 1] * 1e8), ...
               'find_resonances: the region contains f = 0');
  expect_error(@() hybmom.find_resonances(geom, [], cst, [2 1 0 1] * 1e8), ...
               'find_resonances: region must be');
end
