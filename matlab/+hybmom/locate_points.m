function [inside, tet] = locate_points(GEOM, points)
% LOCATE_POINTS  The tetrahedron of a body that holds each point.
%   [inside, tet] = hybmom.locate_points(GEOM, points): points 3 x M (m), GEOM with its vertices
%   GEOM.P and tetrahedra GEOM.T. inside(m) is true when point m lies in or on a tetrahedron,
%   tet(m) the number of the first such tetrahedron (0 outside). Barycentric coordinates with a
%   tolerance of 1e-10; points outside the body's bounding box are not tested.
%
%   See also hybmom.near_field, hybmom.dielectric_fields.
M = size(points, 2);
inside = false(1, M);
tet = zeros(1, M);
T = GEOM.T(1:4, :);
P = GEOM.P;
lo = min(P, [], 2);
hi = max(P, [], 2);
pad = 1e-9 * max(hi - lo);
cand = find(all(points >= lo - pad & points <= hi + pad, 1));
if isempty(cand)
  return;
end
v0 = P(:, T(1, :));
e1 = P(:, T(2, :)) - v0;
e2 = P(:, T(3, :)) - v0;
e3 = P(:, T(4, :)) - v0;
% Rows of the inverse of [e1 e2 e3] per tetrahedron (cofactors over the determinant).
det = sum(e1 .* cross(e2, e3), 1);
r1 = cross(e2, e3) ./ det;
r2 = cross(e3, e1) ./ det;
r3 = cross(e1, e2) ./ det;
nt = size(T, 2);
chunk = max(1, floor(2e6 / nt));
for first = 1:chunk:numel(cand)
  idx = cand(first:min(numel(cand), first + chunk - 1));
  x = points(:, idx);
  l1 = x.' * r1 - sum(v0 .* r1, 1);          % m x nt barycentric coordinates 2..4
  l2 = x.' * r2 - sum(v0 .* r2, 1);
  l3 = x.' * r3 - sum(v0 .* r3, 1);
  tol = -1e-10;
  in = l1 >= tol & l2 >= tol & l3 >= tol & (1 - l1 - l2 - l3) >= tol;
  [hit, which] = max(in, [], 2);
  hit = hit.' > 0;
  inside(idx(hit)) = true;
  tet(idx(hit)) = which(hit).';
end
end
