% Checks that the surfmesh gateway refuses bad arguments with a message naming them, and that its
% geom is accepted by hybmat and sheetdrive; fails on a crash, a silent bad result or a vague message.
function test_surfmesh_arguments()
  P = [0 1 0 1; 0 0 1 1; 0 0 0 0];
  t = [1 2 3; 2 4 3]';
  expect_error(@() surfmesh(P), 'surfmesh: this function requires 2 to 4 inputs');
  expect_error(@() surfmesh(P, [1 2 5]'), 'surfmesh: t(:, 1)(3) = 5 is outside 1..4');
  expect_error(@() surfmesh(P, t, 5), 'surfmesh: OrderM = 5 is not offered');
  expect_error(@() surfmesh(P, t, NaN), 'surfmesh: OrderM must be');
  expect_error(@() surfmesh(P, t, 7, -1), 'surfmesh: NearFactor must be');
  expect_error(@() surfmesh(P(1:2, :), t), 'surfmesh: P must be 3 x Np');
  expect_error(@() surfmesh(P * 1j, t), 'surfmesh: P');
  expect_error(@() hybmom.build_geom(P, t, 'Order', 3), 'build_geom: unknown option');

  g = hybmom.build_geom(P', t', 'OrderM', 3, 'NearFactor', 0);  % row-wise input is accepted
  assert(g.OrderM == 3 && isequal(size(g.PointsMRho), [3 3 3 2]) && numel(g.ttIS) == 2);
  assert(isequal(size(g.t), [4 2]) && isequal(size(g.ttRS), [3 3 2]));
  cst = hybmom.phys_const();
  V = sheetdrive(g, complex(ones(3, 2)));
  X = hybmat(g, [], cst, 2 * pi * 1e8, 0, 1, V);
  assert(numel(X) == 1 && isfinite(X));
end
