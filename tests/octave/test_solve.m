% Checks hybmom.solve: every column of a many-wave solve against a hand-built single right-hand side
% and superposition, and a dielectric sphere lit from +y against the +z case on the rotated mesh.
% Fails with error() on a wrong column, a wrong incidence direction or polarisation, or a bad
% excitation accepted.
function test_solve()
  % A conducting core (radius 2.5 cm) in a lossy shell (5 cm): metal, dielectric and coupling.
  b = 0.05;
  [P, T, t] = hybmom.dielectric_ball_mesh(4, b, [0; 0; 0], 2);
  geom = hybmom.build_geom(P, t);
  [G, cst] = hybmom.dielectric_geom(P, T, 4, 0.2, geom);
  f = 1 / b * cst.c / (2 * pi);                 % kb = 1
  k = 2 * pi * f / cst.c;
  w = @(d, p, a) struct('type', 'plane_wave', 'direction', d, 'polarisation', p, 'amplitude', a);
  exc = {w([0 0 1], [1 0 0], 1), w([0 0 1], [0 1 0], 1), w([0 0 1], [1 1j 0], 2j), ...
         w([1 1 1], [1 -1 0], 1), w([0 -1 0], [], 0.5), struct('type', 'plane_wave')};
  warning('off', 'hybmom:coarseMesh');
  sol = hybmom.solve(geom, G, cst, f, exc);
  assert(isequal(size(sol.X), [geom.EdgesTotal + G.EdgesTotal, numel(exc)]));
  % Column 1 against V built by hand from x exp(-j k z) at the triangles' rule points (the test
  % rule of the accurate fill, hybmom.solve's default) and the tetrahedron centres.
  pts = reshape(geom.PointsM, 3, []);
  Et = [ones(1, size(pts, 2)); zeros(2, size(pts, 2))] .* exp(-1j * k * pts(3, :));
  Eb = [ones(1, G.TetrahedraTotal); zeros(2, G.TetrahedraTotal)] .* exp(-1j * k * G.CenterT(3, :));
  V = [sheetdrive(geom, complex(Et)); bulkdrive(G, hybmom.dielectric_incident_field(G, Eb))];
  cA = cst;
  cA.AccurateFill = true;                      % the matrix of hybmom.solve's default rule
  X1 = hybmat(geom, G, cA, 2 * pi * f, 0, 1, V);
  rel = @(a, b) norm(a(:) - b(:)) / norm(b(:));
  assert(rel(sol.X(:, 1), X1) < 1e-13, 'column 1 differs from the hand-built solve: %g', ...
         rel(sol.X(:, 1), X1));
  % Every column equals its own single solve; the default wave is column 1.
  for q = 1:numel(exc)
    one = hybmom.solve(geom, G, cst, f, exc{q});
    assert(rel(sol.X(:, q), one.X) < 1e-13, 'column %d: %g', q, rel(sol.X(:, q), one.X));
  end
  assert(rel(sol.X(:, 6), X1) < 1e-13);
  % Superposition: the circular wave 2j (x + j y)/sqrt(2) from the two linear ones.
  assert(rel(sol.X(:, 3), 2j * (sol.X(:, 1) + 1j * sol.X(:, 2)) / sqrt(2)) < 1e-12);
  % The metal current is j omega X.
  assert(rel(sol.I, 1j * 2 * pi * f * sol.X(1:geom.EdgesTotal, :)) < 1e-15);

  % A lossy dielectric sphere lit along +y equals the +z case on the mesh rotated by R (R z = y,
  % R x = x): F_y(R r) = R F_z(r) for every direction r. The static tables are not exactly
  % invariant (the near-pair integrals shift the observation point by a fixed vector of 1e-8),
  % which leaves about 2e-6; a wrong direction or polarisation is off by order 1.
  a = 0.04;
  [P, T] = hybmom.dielectric_ball_mesh(4, a);
  R = [1 0 0; 0 0 1; 0 -1 0];
  [Gz, cz] = hybmom.dielectric_geom(P, T, 4, 0.1);
  [Gy, cy] = hybmom.dielectric_geom(R * P, T, 4, 0.1);
  f = 1.2 / a * cz.c / (2 * pi);
  sz = hybmom.solve([], Gz, cz, f, w([0 0 1], [1 0 0], 1));
  sy = hybmom.solve([], Gy, cy, f, w([0 1 0], [1 0 0], 1));
  th = [0.1 0.7 1.3 2.0 2.9 pi / 2];
  ph = [0 0.4 1.9 3.0 -2.2 0.3];
  [rz, tz, pz] = hybmom.far_field_directions(th, ph);
  [Fth, Fph] = hybmom.dielectric_far_field(Gz, cz, sz.D, f, th, ph);
  Fz = tz .* Fth + pz .* Fph;
  ry = R * rz;
  [Fth, Fph] = hybmom.dielectric_far_field(Gy, cy, sy.D, f, acos(ry(3, :)), atan2(ry(2, :), ry(1, :)));
  [~, ty, py] = hybmom.far_field_directions(acos(ry(3, :)), atan2(ry(2, :), ry(1, :)));
  Fy = ty .* Fth + py .* Fph;
  assert(rel(Fy, R * Fz) < 1e-4, 'the +y case differs from the rotated +z case: %g', rel(Fy, R * Fz));

  % Refused excitations.
  expect_error(@() hybmom.solve([], Gz, cz, f, struct('type', 'dipole')), 'excitation_rhs: excitation 1 has type ''dipole''');
  expect_error(@() hybmom.solve([], Gz, cz, f, w([0 0 1], [0 1 1], 1)), 'excitation: plane_wave polarisation must be orthogonal');
  expect_error(@() hybmom.solve([], Gz, cz, f, struct('direction', [0 0 1])), 'excitation: each excitation is a struct');
  expect_error(@() hybmom.solve([], [], cz, f, struct('type', 'plane_wave')), 'solve: give a metal mesh');
  expect_error(@() hybmom.solve([], Gz, cz, f, {}), 'excitation: the list of excitations is empty');
  expect_error(@() hybmom.solve([], Gz, cz, f, struct('type', 'plane_wave'), 'Progres', 1), 'solve: unknown option Progres');
end
