% mesh_tet_surface(scale, offset): the four faces of a tetrahedron as a metal surface mesh geom,
% with six edge basis functions, a three-point rule per triangle and a static pair table over all
% ten triangle pairs (brute-force means on two staggered point grids).
function geom = mesh_tet_surface(scale, offset)
  if nargin < 1, scale = 0.2; end
  if nargin < 2, offset = [0; 0; 0]; end
  P = scale * [0 1 0 0; 0 0 1 0; 0 0 0 1] + offset;
  t = [1 1 1 2; 2 2 3 3; 3 4 4 4; 1 1 1 1];
  nt = 4;
  pairs = [1 2; 1 3; 1 4; 2 3; 2 4; 3 4];
  ne = rows(pairs);
  [triP, triM, verP, verM, len] = deal(zeros(1, ne));
  for e = 1:ne
    owners = find(sum(ismember(t(1:3, :), pairs(e, :)), 1) == 2);
    triP(e) = owners(1);
    triM(e) = owners(2);
    verP(e) = find(~ismember(t(1:3, owners(1)), pairs(e, :)));
    verM(e) = find(~ismember(t(1:3, owners(2)), pairs(e, :)));
    len(e) = norm(P(:, pairs(e, 1)) - P(:, pairs(e, 2)));
  end
  % Three-point rule at barycentric (2/3, 1/6, 1/6) and its permutations.
  bary = [2/3 1/6 1/6; 1/6 2/3 1/6; 1/6 1/6 2/3];
  m = 3;
  [area, fc] = deal(zeros(1, nt), zeros(3, nt));
  [fcRho, pm, pmRho] = deal(zeros(3, 3, nt), zeros(3, m, nt), zeros(3, m, 3, nt));
  for k = 1:nt
    v = P(:, t(1:3, k));
    area(k) = norm(cross(v(:, 2) - v(:, 1), v(:, 3) - v(:, 1))) / 2;
    fc(:, k) = mean(v, 2);
    pm(:, :, k) = v * bary';
    for a = 1:3
      fcRho(:, a, k) = fc(:, k) - v(:, a);
      pmRho(:, :, a, k) = pm(:, :, k) - v(:, a);
    end
  end
  % Static table: every unordered pair (I >= J), self pairs included, 0-based.
  [is, js] = deal([]);
  for i = 1:nt
    for j = 1:i
      is(end + 1) = i - 1;
      js(end + 1) = j - 1;
    end
  end
  kk = numel(is);
  [ss, rs] = deal(zeros(1, kk), zeros(3, 3, kk));
  for k = 1:kk
    vi = P(:, t(1:3, is(k) + 1));
    vj = P(:, t(1:3, js(k) + 1));
    ri = vi * subcentroids(6)';
    rj = vj * subcentroids(7)';
    d = sqrt((ri(1, :)' - rj(1, :)).^2 + (ri(2, :)' - rj(2, :)).^2 + (ri(3, :)' - rj(3, :)).^2);
    inv = 1 ./ d;
    ss(k) = mean(inv(:));
    for a = 1:3
      for b = 1:3
        dots = (ri - vi(:, b))' * (rj - vj(:, a));
        rs(a, b, k) = mean(dots(:) .* inv(:));
      end
    end
  end
  geom = struct('P', P, 't', t, 'TrianglesTotal', nt, 'EdgesTotal', ne, 'TriP', triP, ...
                'TriM', triM, 'VerP', verP, 'VerM', verM, 'AreaF', area, 'EdgeLength', len, ...
                'PointsFC', fc, 'PointsFCRho', fcRho, 'OrderM', m, 'PointsM', pm, ...
                'PointsMRho', pmRho, 'WM', ones(1, m) / m, 'ttIS', is, 'ttJS', js, ...
                'ttSS', ss, 'ttRS', rs);
end

% Barycentric coordinates of the centroids of the n^2 equal sub-triangles of level n.
function b = subcentroids(n)
  b = [];
  for i = 0:n - 1
    for j = 0:n - 1 - i
      b(end + 1, :) = [i + 1/3, j + 1/3] / n;
      if i + j <= n - 2
        b(end + 1, :) = [i + 2/3, j + 2/3] / n;
      end
    end
  end
  b = [b, 1 - sum(b, 2)];
end
