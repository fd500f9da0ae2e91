% Checks const.AccurateFill at the hybmat gateway and the toolkit's default: absent and false
% give today's bits, true changes the metal block, a bad value is refused naming the field, and
% hybmom.solve turns it on unless the caller says otherwise, with the excitation tested at the
% rule points (sheetdrive of the field at geom.PointsM). Fails with error() on a mismatch.
function test_accurate_fill()
  cst = hybmom.phys_const();
  [P, t] = hybmom.plate_mesh(0.3, 0.2, 12, 8);
  geom = hybmom.build_geom(P, t, 'NearFactor', 1);
  f = 3e9;
  omega = 2 * pi * f;
  E = hybmom.plane_wave(geom, omega / cst.c, [0.6 0 -0.8], [0.8 0 0.6]); % oblique: the phase varies
  V = sheetdrive(geom, E);
  plain = hybmat(geom, [], cst, omega, 0, 1, V);
  for off = {false, 0}
    c = cst;
    c.AccurateFill = off{1};
    assert(isequal(hybmat(geom, [], c, omega, 0, 1, V), plain), 'AccurateFill off must keep the bits');
  end
  c = cst;
  c.AccurateFill = true;
  accurate = hybmat(geom, [], c, omega, 0, 1, V);
  change = norm(accurate - plain) / norm(plain);
  assert(change > 1e-3, sprintf('AccurateFill changed the solution by only %g', change));
  for bad = {'yes', [true true], 2, NaN, 1i}
    c.AccurateFill = bad{1};
    expect_error(@() hybmat(geom, [], c, omega, 0, 1, V), ...
                 'hybmat: const.AccurateFill must be a logical scalar');
  end
  % The toolkit's solve uses the accurate fill unless told otherwise, and then tests the wave at
  % the rule points.
  wave = struct('type', 'plane_wave', 'direction', [0.6 0 -0.8], 'polarisation', [0.8 0 0.6]);
  Erule = hybmom.incident_field(wave, omega / cst.c, reshape(geom.PointsM, 3, []));
  Vrule = sheetdrive(geom, Erule);
  assert(norm(Vrule - V) > 1e-4 * norm(V), 'the rule-point excitation must differ from the centroid one');
  % The rule's arrays are checked before the core reads them.
  g = geom;
  g.PointsMRho = g.PointsMRho(1:end - 1);
  expect_error(@() sheetdrive(g, Erule), 'sheetdrive: geom.PointsMRho holds');
  g = geom;
  g.WM = g.WM(1:2);
  expect_error(@() sheetdrive(g, Erule), 'sheetdrive: geom.WM holds');
  c = cst;
  c.AccurateFill = true;
  sol = hybmom.solve(geom, [], cst, f, wave);
  assert(isequal(sol.X, hybmat(geom, [], c, omega, 0, 1, Vrule)), ...
         'hybmom.solve must default to AccurateFill = true with the rule-point excitation');
  c = cst;
  c.AccurateFill = false;
  sol = hybmom.solve(geom, [], c, f, wave);
  assert(isequal(sol.X, plain), 'hybmom.solve must keep AccurateFill = false when asked');
  disp('test_accurate_fill: passed');
end
