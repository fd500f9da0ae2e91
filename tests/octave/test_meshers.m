% Checks the sphere and plate meshers through the builder: counts, closure, orientation and
% area; fails on duplicated midpoints, inward or flipped triangles, or a wrong grid.
function test_meshers()
  for level = 0:2
    [P, t] = hybmom.sphere_mesh(0.7, level, [1; -2; 0.5]);
    g = hybmom.build_geom(P, t, 'NearFactor', 0);
    nt = 20 * 4^level;
    assert(g.TrianglesTotal == nt && g.EdgesTotal == 3 * nt / 2 && g.FreeSides == 0, ...
           sprintf('sphere level %d: counts', level));
    assert(size(P, 2) == nt / 2 + 2, 'sphere: Euler characteristic 2, no duplicated vertex');
    assert(max(abs(sqrt(sum((P - [1; -2; 0.5]).^2, 1)) - 0.7)) < 1e-12, 'sphere: radius');
    n = cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :)));
    assert(all(sum(n .* (g.PointsFC - [1; -2; 0.5]), 1) > 0), 'sphere: outward triangles');
  end
  % The inscribed polyhedron approaches the sphere's area from below.
  assert(sum(g.AreaF) < 4 * pi * 0.49 && sum(g.AreaF) > 0.97 * 4 * pi * 0.49, 'sphere: area');

  [P, t] = hybmom.plate_mesh(2, 0.5, 6, 3);
  g = hybmom.build_geom(P, t, 'NearFactor', 0);
  assert(g.TrianglesTotal == 36 && g.FreeSides == 2 * (6 + 3), 'plate: counts');
  assert(g.EdgesTotal == (3 * 36 - 18) / 2, 'plate: interior sides');
  assert(abs(sum(g.AreaF) - 1) < 1e-12, 'plate: area');
  n = cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :)));
  assert(all(n(3, :) > 0) && all(abs(P(3, :)) == 0), 'plate: normals along +z');
  assert(max(P(1, :)) == 1 && min(P(2, :)) == -0.25, 'plate: extent');
end
