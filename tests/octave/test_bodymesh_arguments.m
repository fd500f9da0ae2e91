% Checks bodymesh and hybmom.dielectric_geom from Octave: the record of one tetrahedron, the SI constants, and clear errors for bad arguments.
% Fails with error() when a field, a layout or a message is wrong, or the host does not survive a bad call.
function test_bodymesh_arguments()
  P = [0 2 0 0; 0 0 2 0; 0 0 0 2] + 0.1;
  T = [1; 2; 3; 4];
  [G, c] = hybmom.dielectric_geom(P, T, 4, 0.5);
  assert(G.TetrahedraTotal == 1 && G.EdgesTotal == 3 && G.FacesNontrivial == 4);
  assert(isequal(size(G.BasisTC), [3 6]) && isequal(size(G.PointsT), [3 4])); % trailing 1 dropped
  assert(isequal(size(G.EdgesFN), [6 4]) && isequal(size(G.PointsF), [3 3 4]));
  assert(abs(G.VolumeT - 8 / 6) < 1e-14);
  assert(abs(G.Contrast_real - 0.8) < 1e-15 && abs(G.Contrast_imag + 0.1) < 1e-15);
  assert(abs(c.c - 1 / sqrt(c.epsilon * c.mu)) < 1e-6 && c.mu == 4e-7 * pi);
  assert(max(abs(G.BasisTCn(:) * c.epsilon - G.BasisTC(:))) < 1e-12 * max(abs(G.BasisTC(:))));
  assert(isequal(G.FFIS, [0 1 1 2 2 2 3 3 3 3]) && isequal(G.FFJS, [0 0 1 0 1 2 0 1 2 3]));
  assert(G.TTIS == 0 && G.TTJS == 0 && isempty(G.TtIS) && isequal(size(G.TtRS), [9 0]));
  assert(isequal(c.Epsilon_r, 4) && isequal(c.tan_delta, 0.5));

  % A metal triangle on a face of the body: both metal tables list it.
  geom.P = P(:, [1 2 3]);
  geom.t = [1; 2; 3; 1];
  G = hybmom.dielectric_geom(P, T, 4, 0, geom);
  assert(numel(G.tFIS) == 4 && numel(G.TtIS) == 1 && isequal(size(G.TtRS), [9 1]));

  expect_error(@() bodymesh(P, T, 4, 0, 1), 'bodymesh: usage');
  expect_error(@() bodymesh(P, [1; 2; 3; 7], 4, 0, 1, 16), 'bodymesh: T(4) = 7 is outside 1..4');
  expect_error(@() bodymesh(P(1:2, :), T, 4, 0, 1, 16), 'bodymesh: P must have 3 rows');
  expect_error(@() bodymesh(P, T, [], 0, 1, 16), 'bodymesh: Epsilon_r');
  expect_error(@() bodymesh(P, T, 4, 0, 0, 16), 'bodymesh: epsilon must be');
  expect_error(@() bodymesh(P, T, 4, 0, 1, NaN), 'bodymesh: Radius');
  expect_error(@() bodymesh(P, T, 4, 0, 1, 0), 'bodymesh: Radius must be positive');
  expect_error(@() bodymesh(P, [1; 2; 3; 3], 4, 0, 1, 16), 'bodymesh: T: tetrahedron 1 uses vertex 3 twice');
  expect_error(@() bodymesh(P, T, 4, 0, 1, 16, struct('P', P, 't', [1; 2; 9])), 'bodymesh: geom.t(3) = 9');
  expect_error(@() bodymesh(P, T, 4, 0, 1, 16, struct('t', [1; 2; 3])), 'bodymesh: geom');
  expect_error(@() bodymesh(P, T, 4, 0, 1, 16, struct('P', P, 't', [1; 2; 2])), 'bodymesh: geom.t: triangle 1 is degenerate');
  E = bodymesh(P, zeros(4, 0), [], [], 1, 16);
  assert(E.TetrahedraTotal == 0 && E.EdgesTotal == 0 && E.FacesNontrivial == 0 && isempty(E.TTIS));
  expect_error(@() bodymesh(single(P), T, 4, 0, 1, 16), 'bodymesh: P');
  P(1) = Inf;
  expect_error(@() bodymesh(P, T, 4, 0, 1, 16), 'bodymesh: P: vertex 1');
end
