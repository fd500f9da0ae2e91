% Checks hybmom.almond_mesh on a coarse mesh: closed (every side in two triangles, once in each
% direction), oriented outward, every vertex on the exact surface, and the enclosed volume close to
% the exact volume of the almond. Skips when gmsh is not installed. Fails with error().
function test_almond_mesh()
  if system('command -v gmsh > /dev/null 2>&1') ~= 0
    disp('test_almond_mesh: skipped (no gmsh)');
    return;
  end
  d = 0.3;  % not the standard length: the formulas must scale
  [P, t] = hybmom.almond_mesh(0.04 * d, d);
  sides = [t([1 2], :), t([2 3], :), t([3 1], :)].';
  assert(size(unique(sides, 'rows'), 1) == size(sides, 1), 'a side runs twice in one direction');
  assert(isempty(setdiff(sides, sides(:, [2 1]), 'rows')), 'a side has no opposite neighbour');
  % Vertices on the exact surface: (y / ay)^2 + (z / az)^2 = 1 at every x.
  x = P(1, :) / d;
  [ay, az] = semi_axes(x, d);
  on = ay > 1e-9 * d;
  residual = (P(2, on) ./ ay(on)).^2 + (P(3, on) ./ az(on)).^2 - 1;
  assert(max(abs(residual)) < 1e-12, sprintf('vertex off the surface by %g', max(abs(residual))));
  assert(all(abs(P(2:3, ~on)) < 1e-9 * d), 'a vertex on the axis is off the tip or the nose');
  assert(abs(min(x) + 0.416667) < 1e-9 && abs(max(x) - 0.583333) < 1e-9, 'nose or tip missing');
  % Outward: the enclosed volume is positive and close to pi * integral of ay az dx.
  a = P(:, t(1, :));
  volume = sum(dot(a, cross(P(:, t(2, :)), P(:, t(3, :)), 1), 1)) / 6;
  [gx, gw] = gauss_legendre(200);
  exact = 0;
  for part = [-0.416667 0; 0 0.583333].'
    xs = part(1) + (part(2) - part(1)) * gx;
    [by, bz] = semi_axes(xs, d);
    exact = exact + pi * d * (part(2) - part(1)) * sum(gw .* by .* bz);
  end
  assert(volume > 0.97 * exact && volume < exact, sprintf('volume %g, exact %g', volume, exact));
  disp(sprintf('test_almond_mesh: passed (%d triangles, volume %.4f of the exact)', size(t, 2), ...
               volume / exact));
end

function [ay, az] = semi_axes(x, d)
  ay = zeros(size(x));
  az = ay;
  r = x < 0;
  s = sqrt(max(0, 1 - (x(r) / 0.416667).^2));
  ay(r) = 0.193333 * d * s;
  az(r) = 0.064444 * d * s;
  s = max(0, sqrt(1 - (x(~r) / 2.08335).^2) - 0.96);
  ay(~r) = 4.83345 * d * s;
  az(~r) = 1.61115 * d * s;
end

function [x, w] = gauss_legendre(n)
  % Nodes and weights on [0, 1] (Golub-Welsch).
  b = (1:n - 1) ./ sqrt(4 * (1:n - 1).^2 - 1);
  [v, e] = eig(diag(b, 1) + diag(b, -1));
  x = (diag(e).' + 1) / 2;
  w = v(1, :).^2;
end
