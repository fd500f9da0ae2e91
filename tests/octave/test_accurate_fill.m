% Checks const.AccurateFill at the hybmat gateway and the toolkit's default: absent and false
% give today's bits, true changes the metal block, a bad value is refused naming the field, and
% hybmom.solve turns it on unless the caller says otherwise. Fails with error() on a mismatch.
function test_accurate_fill()
  cst = hybmom.phys_const();
  [P, t] = hybmom.plate_mesh(0.3, 0.2, 12, 8);
  geom = hybmom.build_geom(P, t, 'NearFactor', 1);
  f = 3e9;
  omega = 2 * pi * f;
  E = hybmom.plane_wave(geom, omega / cst.c, [0 0 -1], [1 0 0]);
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
  % The toolkit's solve uses the accurate fill unless told otherwise.
  wave = struct('type', 'plane_wave', 'direction', [0 0 -1], 'polarisation', [1 0 0]);
  sol = hybmom.solve(geom, [], cst, f, wave);
  assert(isequal(sol.X, accurate), 'hybmom.solve must default to AccurateFill = true');
  c = cst;
  c.AccurateFill = false;
  sol = hybmom.solve(geom, [], c, f, wave);
  assert(isequal(sol.X, plain), 'hybmom.solve must keep AccurateFill = false when asked');
  disp('test_accurate_fill: passed');
end
