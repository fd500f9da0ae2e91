function [P, t] = sphere_mesh(radius, level, center)
% SPHERE_MESH  Triangle mesh of a sphere from a subdivided icosahedron.
%   [P, t] = hybmom.sphere_mesh(radius, level, center): a sphere of the given radius from an icosahedron
%   whose faces are split level times into four, the new vertices pushed onto the sphere:
%   20 * 4^level triangles, outward-oriented (counter-clockwise seen from outside).
%
%   See also hybmom.plate_mesh, hybmom.build_geom.
  if nargin < 3
    center = [0; 0; 0];
  end
  g = (1 + sqrt(5)) / 2;
  P = [-1 g 0; 1 g 0; -1 -g 0; 1 -g 0; 0 -1 g; 0 1 g; 0 -1 -g; 0 1 -g; ...
       g 0 -1; g 0 1; -g 0 -1; -g 0 1]';
  t = [1 12 6; 1 6 2; 1 2 8; 1 8 11; 1 11 12; 2 6 10; 6 12 5; 12 11 3; 11 8 7; 8 2 9; ...
       4 10 5; 4 5 3; 4 3 7; 4 7 9; 4 9 10; 5 10 6; 3 5 12; 7 3 11; 9 7 8; 10 9 2]';
  P = P ./ sqrt(sum(P.^2, 1));
  for l = 1:level
    nt = size(t, 2);
    % One new vertex per side, shared by both triangles of the side.
    sides = sort([t([1 2], :), t([2 3], :), t([3 1], :)], 1);
    [u, ~, id] = unique(sides', 'rows');
    mid = (P(:, u(:, 1)) + P(:, u(:, 2))) / 2;
    mid = mid ./ sqrt(sum(mid.^2, 1));
    m = size(P, 2) + reshape(id, nt, 3)';  % rows: midpoints of sides 12, 23, 31
    P = [P, mid];
    t = [t(1, :); m(1, :); m(3, :); ...
         m(1, :); t(2, :); m(2, :); ...
         m(3, :); m(2, :); t(3, :); ...
         m(1, :); m(2, :); m(3, :)];
    t = reshape(t, 3, 4 * nt);
  end
  P = radius * P + center(:);
end
