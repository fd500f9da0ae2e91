function grid = line_points(a, b, n)
% LINE_POINTS  Observation points on a segment, for hybmom.near_field.
%   grid = hybmom.line_points(a, b, n): n points from a to b (3-vectors, m). grid.points 3 x n,
%   grid.s the distance from a (m), grid.shape [n 1], grid.kind 'line', grid.u the unit direction.
%
%   See also hybmom.near_field.
a = a(:);
b = b(:);
s = linspace(0, 1, n);
grid.points = a + (b - a) * s;
grid.s = norm(b - a) * s;
grid.shape = [n 1];
grid.kind = 'line';
grid.u = (b - a) / norm(b - a);
end
