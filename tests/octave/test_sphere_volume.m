% Checks that the ball and shell meshers hold the sphere's volume (the tetrahedra's own volumes,
% summed, against 4/3 pi r^3) and that 'KeepVolume', false keeps the boundary vertices on the
% sphere; fails on a volume off by more than 1e-12, a moved or unmoved boundary, or a bad option
% accepted.
function test_sphere_volume()
  tetVolume = @(P, T) sum(abs(dot(P(:, T(2, :)) - P(:, T(1, :)), ...
      cross(P(:, T(3, :)) - P(:, T(1, :)), P(:, T(4, :)) - P(:, T(1, :))), 1))) / 6;
  ball = @(r) 4 / 3 * pi * r^3;
  c = [0.1; 0.2; -0.3];
  cases = {
    'ball n = 2', @() hybmom.dielectric_ball_mesh(2, 0.25, c), ball(0.25);
    'ball n = 4', @() hybmom.dielectric_ball_mesh(4, 0.25, c), ball(0.25);
    'shell n = 6, core 4', @() hybmom.dielectric_ball_mesh(6, 0.3, c, 4), ball(0.3) - ball(0.2)};
  for q = 1:size(cases, 1)
    [P, T, t, info] = cases{q, 2}();
    v = tetVolume(P, T);
    assert(abs(v / cases{q, 3} - 1) < 1e-12, sprintf('%s: volume off by %g', cases{q, 1}, v / cases{q, 3} - 1));
    assert(abs(info.Volume / v - 1) < 1e-12 && info.VolumeBefore < 0.99 * v, [cases{q, 1} ': info']);
  end
  % The shell's inner surface encloses the inner sphere's volume: each triangle oriented away from
  % the fourth vertex of its tetrahedron (into the cavity), the divergence theorem.
  [P, T, t] = hybmom.dielectric_ball_mesh(6, 0.3, c, 4);
  cavity = 0;
  for f = 1:size(t, 2)
    k = find(sum(ismember(T, t(:, f)), 1) == 3, 1);
    d = P(:, setdiff(T(:, k), t(:, f)));
    a = P(:, t(1, f)); n = cross(P(:, t(2, f)) - a, P(:, t(3, f)) - a);
    if dot(n, a - d) < 0, n = -n; end
    cavity = cavity - dot(a - c, n) / 6;
  end
  assert(abs(cavity / ball(0.2) - 1) < 1e-12, sprintf('inner surface volume off by %g', cavity / ball(0.2) - 1));
  % ... and is oriented outward as given: its signed volume, triangle by triangle, is the inner
  % sphere's (an inconsistently oriented surface sums to about nothing).
  signed = sum(dot(P(:, t(1, :)) - c, cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :))), 1)) / 6;
  assert(abs(signed / ball(0.2) - 1) < 1e-12, sprintf('inner surface orientation: signed volume %g of the sphere''s', signed / ball(0.2)));

  [P, T, ~, info] = hybmom.dielectric_ball_mesh(4, 0.25, c, 'KeepVolume', false);
  r = sqrt(sum((P - c).^2, 1));
  assert(abs(max(r) - 0.25) < 1e-15, 'KeepVolume false: the boundary must stay on the sphere');
  assert(abs(info.Volume / tetVolume(P, T) - 1) < 1e-12, 'KeepVolume false: reported volume');
  expect_error(@() hybmom.dielectric_ball_mesh(4, 0.25, c, 'Keep', false), 'unknown option ''Keep''');

  % gmsh's ball, when gmsh is present (the meshers share the volume step).
  if system('command -v gmsh > /dev/null 2>&1') == 0
    [P, T] = hybmom.dielectric_gmsh_mesh(0.05, 0.02);
    assert(abs(tetVolume(P, T) / ball(0.05) - 1) < 1e-12, 'gmsh ball: volume');
  end
end
