% [GEOM, P, T] = mesh_two_tets(geom, scale, offset): two tetrahedra that share a face, as the
% dielectric mesh GEOM with one unknown per face (seven), every face non-trivial, a four-point rule
% per tetrahedron, a three-point rule per face and pair tables of brute-force static means. With a
% metal mesh geom the triangle-tetrahedron and triangle-face tables are added. P and T are the
% vertices and the 1-based tetrahedron table of the same body.
function [GEOM, P, T] = mesh_two_tets(geom, scale, offset)
  if nargin < 1, geom = []; end
  if nargin < 2, scale = 0.05; end
  if nargin < 3, offset = [0.5; 0.1; 0.1]; end
  P = scale * [0 1 0 0 0.7; 0 0 1 0 0.7; 0 0 0 1 0.7] + offset;
  T = [1 2; 2 3; 3 4; 4 5];
  nTet = 2;
  % The faces, as sorted vertex triples; the face opposite local vertex a of each tetrahedron.
  faces = [];
  tetFace = zeros(4, nTet);
  opposite = zeros(4, nTet);
  for k = 1:nTet
    for a = 1:4
      f = sort(T(setdiff(1:4, a), k))';
      [found, idx] = ismember(f, faces, 'rows');
      if ~found
        faces(end + 1, :) = f;
        idx = rows(faces);
      end
      tetFace(a, k) = idx;
      opposite(a, k) = T(a, k);
    end
  end
  nF = rows(faces);
  kappa = [0.75 - 0.01i, 0.5 - 0.02i];
  [vol, centerT] = deal(zeros(1, nTet), zeros(3, nTet));
  bt = [0.5854101966249685 0.1381966011250105 0.1381966011250105 0.1381966011250105];
  btet = [bt; circshift(bt, 1); circshift(bt, 2); circshift(bt, 3)];
  pointsT = zeros(3, 4, nTet);
  [edgesTN, basisTC] = deal(zeros(6, nTet), zeros(3, 6, nTet));
  seen = zeros(1, nF);
  for k = 1:nTet
    v = P(:, T(:, k));
    vol(k) = abs(det([v(:, 2) - v(:, 1), v(:, 3) - v(:, 1), v(:, 4) - v(:, 1)])) / 6;
    centerT(:, k) = mean(v, 2);
    pointsT(:, :, k) = v * btet';
    for a = 1:4
      f = tetFace(a, k);
      fv = P(:, faces(f, :));
      area = norm(cross(fv(:, 2) - fv(:, 1), fv(:, 3) - fv(:, 1))) / 2;
      sgn = 1 - 2 * seen(f);
      seen(f) = 1;
      edgesTN(a, k) = f;
      basisTC(:, a, k) = sgn * area / (3 * vol(k)) * (centerT(:, k) - P(:, opposite(a, k)));
    end
  end
  bary = [2/3 1/6 1/6; 1/6 2/3 1/6; 1/6 1/6 2/3];
  [centerF, pointsF] = deal(zeros(3, nF), zeros(3, 3, nF));
  [edgesFN, dc] = deal(zeros(6, nF), zeros(6, nF));
  for f = 1:nF
    fv = P(:, faces(f, :));
    centerF(:, f) = mean(fv, 2);
    pointsF(:, :, f) = fv * bary';
    owners = find(any(tetFace == f, 1));
    jump = kappa(owners(1));
    if numel(owners) == 2
      jump = kappa(owners(1)) - kappa(owners(2));
    end
    edgesFN(1, f) = f;
    dc(1, f) = jump;
  end
  tetPts = @(k, s) tet_samples(P(:, T(:, k + 1)), s);
  facePts = @(f, s) tri_samples(P(:, faces(f + 1, :)), s);
  [ttis, ttjs, ttss] = pair_table(nTet, nTet, true, @(i, j) mean_inv(tetPts(i, 1), tetPts(j, 2)));
  [ffis, ffjs, ffss] = pair_table(nF, nF, true, @(i, j) mean_inv(facePts(i, 1), facePts(j, 2)));
  GEOM = struct('TetrahedraTotal', nTet, 'EdgesTotal', nF, 'FacesNontrivial', nF, ...
                'OrderT', 4, 'OrderF', 3, 'EdgesFNI', ones(1, nF), 'EdgesFN', edgesFN, ...
                'EdgesTNI', 4 * ones(1, nTet), 'EdgesTN', edgesTN, ...
                'DiffContrast_real', real(dc), 'DiffContrast_imag', imag(dc), ...
                'BasisTC', basisTC, 'BasisTCn', basisTC, 'VolumeT', vol, ...
                'Contrast_real', real(kappa), 'Contrast_imag', imag(kappa), ...
                'CenterT', centerT, 'CenterF', centerF, 'TTIS', ttis, 'TTJS', ttjs, ...
                'TTSS', ttss, 'FFIS', ffis, 'FFJS', ffjs, 'FFSS', ffss, ...
                'PointsT', pointsT, 'WT', ones(1, 4) / 4, 'PointsF', pointsF, ...
                'WF', ones(1, 3) / 3);
  if ~isempty(geom)
    nt = geom.TrianglesTotal;
    triV = @(c) geom.P(:, geom.t(1:3, c + 1));
    [GEOM.tFIS, GEOM.tFJS, GEOM.tFSS] = pair_table(nt, nF, false, ...
        @(c, f) mean_inv(tri_samples(triV(c), 1), facePts(f, 2)));
    [GEOM.TtIS, GEOM.TtJS] = pair_table(nt, nTet, false, @(c, k) 0);
    kk = numel(GEOM.TtIS);
    GEOM.TtRS = zeros(9, kk);
    for s = 1:kk
      v = triV(GEOM.TtIS(s));
      r = tri_samples(v, 1);
      rp = tet_samples(P(:, T(:, GEOM.TtJS(s) + 1)), 2);
      inv = 1 ./ distances(r, rp);
      for j = 1:3
        w = mean(inv, 2)';  % mean over r' for each r
        GEOM.TtRS(3 * j - 2:3 * j, s) = mean((r - v(:, j)) .* w, 2);
      end
    end
  end
end

% All pairs (i, j) of 0-based indices; with `lower` only i >= j (each unordered pair once).
function [is, js, ss] = pair_table(ni, nj, lower, value)
  [is, js, ss] = deal([]);
  for i = 0:ni - 1
    for j = 0:nj - 1
      if lower && j > i, continue; end
      is(end + 1) = i;
      js(end + 1) = j;
      ss(end + 1) = value(i, j);
    end
  end
end

function d = distances(a, b)
  d = sqrt((a(1, :)' - b(1, :)).^2 + (a(2, :)' - b(2, :)).^2 + (a(3, :)' - b(3, :)).^2);
end

function m = mean_inv(a, b)
  m = mean(1 ./ distances(a, b)(:));
end

% Halton points (bases 2, 3, 5), sequence block `s` of 150 points, mapped uniformly into the element.
function h = halton(n, s)
  idx = (s - 1) * n + (1:n);
  h = zeros(3, n);
  bases = [2 3 5];
  for d = 1:3
    k = idx;
    f = 1;
    while any(k > 0)
      f = f / bases(d);
      h(d, :) = h(d, :) + f * mod(k, bases(d));
      k = floor(k / bases(d));
    end
  end
end

function x = tet_samples(v, s)
  u = sort(halton(150, s), 1);
  b = [u(1, :); u(2, :) - u(1, :); u(3, :) - u(2, :); 1 - u(3, :)];
  x = v * b;
end

function x = tri_samples(v, s)
  u = halton(150, s)(1:2, :);
  flip = sum(u, 1) > 1;
  u(:, flip) = 1 - u(:, flip);
  x = v * [u; 1 - sum(u, 1)];
end
