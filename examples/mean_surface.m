% Q = mean_surface(P, t): the vertices P (3 x Np) of a closed, outward triangle mesh t (3 x NT,
% 1-based) moved out along their normals so that the flat facets lie on the body's mean surface
% instead of inside it. A facet whose vertices lie on a surface of second fundamental form H lies
% inside it by sum_edges e' H e / 24 on average (e its sides), and H e = n_j - n_i along the side
% from vertex i to j (n the unit vertex normals, area-weighted); every vertex moves by the
% area-weighted mean of its facets' gaps. A measurement aid (examples/example_almond.m,
% bench/almond_null.m): the toolkit's meshes keep their vertices on the exact surface. N (3 x Np)
% is the unit vertex normals.
function [Q, N] = mean_surface(P, t)
n = cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :)));
area = 0.5 * sqrt(sum(n.^2, 1));
N = vertex_normals(P, t);
gap = zeros(1, size(t, 2));
for k = 1:3
  i = t(k, :);
  j = t(mod(k, 3) + 1, :);
  gap = gap + sum((P(:, j) - P(:, i)) .* (N(:, j) - N(:, i)), 1) / 24;
end
np = size(P, 2);
weight = zeros(1, np);
sum_gap = zeros(1, np);
for k = 1:3
  weight = weight + accumarray(t(k, :).', area.', [np, 1]).';
  sum_gap = sum_gap + accumarray(t(k, :).', (area .* gap).', [np, 1]).';
end
Q = P + (sum_gap ./ weight) .* N;
end

function N = vertex_normals(P, t)
% Area-weighted unit normals at the vertices of the outward mesh (P 3 x Np, t 3 x NT).
n = cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :)));
N = zeros(size(P));
for k = 1:3
  for r = 1:3
    N(r, :) = N(r, :) + accumarray(t(k, :).', n(r, :).', [size(P, 2), 1]).';
  end
end
N = N ./ sqrt(sum(N.^2, 1));
end
