function [P, t] = box_mesh(L, n)
% BOX_MESH  The closed surface of a rectangular box, outward triangles.
%   [P, t] = hybmom.box_mesh(L, n): the box [-L(1)/2, L(1)/2] x [-L(2)/2, L(2)/2] x [-L(3)/2, L(3)/2]
%   (m; a scalar L is a cube) with n(1) x n(2) x n(3) cells along its sides (a scalar n for all),
%   each face cell cut into two triangles: 4 (n1 n2 + n2 n3 + n3 n1) triangles with outward normals,
%   vertices shared along the box's edges (a closed, consistently oriented surface).
%
%   See also hybmom.sphere_mesh, hybmom.plate_mesh, hybmom.build_geom.
L = L(:).' .* [1 1 1];
n = round(n(:).' .* [1 1 1]);
P = zeros(3, 0);
t = zeros(3, 0);
for axis = 1:3
  others = setdiff(1:3, axis);
  for side = [-1 1]
    [u, v] = ndgrid(linspace(-0.5, 0.5, n(others(1)) + 1), linspace(-0.5, 0.5, n(others(2)) + 1));
    Q = zeros(3, numel(u));
    Q(axis, :) = side * 0.5;
    Q(others(1), :) = u(:).';
    Q(others(2), :) = v(:).';
    [a, b] = ndgrid(1:n(others(1)), 1:n(others(2)));
    c0 = (a(:) + (b(:) - 1) * (n(others(1)) + 1)).';
    c1 = c0 + 1;
    c2 = c0 + n(others(1)) + 1;
    c3 = c2 + 1;
    tri = reshape([c0; c1; c3; c0; c3; c2], 3, []);
    % (u, v, axis) is right-handed when axis follows others cyclically; flip to point outward.
    handed = 1 - 2 * (mod(axis, 3) + 1 ~= others(1));
    if handed * side < 0
      tri = tri([1 3 2], :);
    end
    t = [t, tri + size(P, 2)]; %#ok<AGROW>
    P = [P, Q]; %#ok<AGROW>
  end
end
% Merge the vertices the faces share (exact: they come from the same linspace values).
[~, first, map] = unique(round(P.' * 1e12), 'rows');
P = P(:, first) .* L(:);
t = reshape(map(t), 3, []);
end
