% [geom, mesh] = metal_plate(nx, ny, lx, ly, warp, radius): a warped lx x ly plate of nx x ny cells,
% two triangles per cell, as the struct geom with a 3-point rule and a pair table holding every
% self pair and every pair of triangles whose centroids are closer than radius (static values are
% plausible one-point estimates). mesh holds the vertices (3 x Nv), triangles (3 x NT, 1-based),
% the rule (bary 3 x M, w 1 x M) and the free vertices of every edge, for independent checks.
function [geom, mesh] = metal_plate(nx, ny, lx, ly, warp, radius)
  [X, Y] = ndgrid(linspace(0, lx, nx + 1), linspace(0, ly, ny + 1));
  P = [X(:)'; Y(:)'; warp * X(:)' .* Y(:)'];
  id = @(i, j) j * (nx + 1) + i + 1;
  t = zeros(3, 0);
  for j = 0:ny-1
    for i = 0:nx-1
      t(:, end+1) = [id(i, j); id(i+1, j); id(i+1, j+1)];
      t(:, end+1) = [id(i, j); id(i+1, j+1); id(i, j+1)];
    end
  end
  NT = size(t, 2);
  bary = [2/3 1/6 1/6; 1/6 2/3 1/6; 1/6 1/6 2/3]';  % column k: barycentric coordinates of point k
  w = [1 1 1] / 3;
  M = numel(w);
  FC = zeros(3, NT); FCRho = zeros(3, 3, NT); PM = zeros(3, M, NT); PMRho = zeros(3, M, 3, NT);
  area = zeros(1, NT);
  for T = 1:NT
    V = P(:, t(:, T));
    FC(:, T) = mean(V, 2);
    area(T) = norm(cross(V(:, 2) - V(:, 1), V(:, 3) - V(:, 1))) / 2;
    PM(:, :, T) = V * bary;
    for v = 1:3
      FCRho(:, v, T) = FC(:, T) - V(:, v);
      PMRho(:, :, v, T) = PM(:, :, T) - V(:, v);
    end
  end
  % Edges: sides shared by two triangles; plus triangle the first one met.
  seen = containers.Map('KeyType', 'char', 'ValueType', 'any');
  TriP = []; TriM = []; VerP = []; VerM = []; L = [];
  for T = 1:NT
    for v = 1:3
      side = sort(t(mod([v, v + 1], 3) + 1, T))';
      key = sprintf('%d_%d', side);
      if isKey(seen, key)
        first = seen(key);
        TriP(end+1) = first(1); VerP(end+1) = first(2);
        TriM(end+1) = T; VerM(end+1) = v;
        L(end+1) = norm(P(:, side(1)) - P(:, side(2)));
      else
        seen(key) = [T, v];
      end
    end
  end
  IS = []; JS = []; SS = []; RS = zeros(3, 3, 0);
  for I = 1:NT
    for J = 1:I
      d = norm(FC(:, I) - FC(:, J));
      if I ~= J && d >= radius
        continue;
      end
      if I == J
        inv = 3.5 / sqrt(area(I));
      else
        inv = 1 / d;
      end
      IS(end+1) = I - 1; JS(end+1) = J - 1; SS(end+1) = inv;
      RS(:, :, end+1) = inv * (FCRho(:, :, J)' * FCRho(:, :, I));  % (a, b): rho_J,a . rho_I,b
    end
  end
  geom = struct('TrianglesTotal', NT, 'EdgesTotal', numel(L), 'TriP', TriP, 'TriM', TriM, ...
                'VerP', VerP, 'VerM', VerM, 'AreaF', area, 'EdgeLength', L, 'PointsFC', FC, ...
                'PointsFCRho', FCRho, 'OrderM', M, 'PointsM', PM, 'PointsMRho', PMRho, 'WM', w, ...
                'ttIS', IS, 'ttJS', JS, 'ttSS', SS, 'ttRS', RS);
  mesh = struct('P', P, 't', t, 'bary', bary, 'w', w);
end
