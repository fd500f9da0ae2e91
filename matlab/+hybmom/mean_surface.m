function [Q, N, fixed] = mean_surface(P, t, varargin)
% MEAN_SURFACE  Move a mesh's vertices out so that its flat facets lie on the body's mean surface.
%   [Q, N] = hybmom.mean_surface(P, t) moves the vertices P (3 x Np, m) of the triangle mesh t
%   (3 x NT, 1-based, oriented outward) out along their unit normals N (3 x Np, area-weighted)
%   so that the flat facets lie on the mean surface of the curved body instead of inside it. A
%   facet whose vertices lie on a surface of second fundamental form H lies inside it by
%   sum_sides e' H e / 24 on average (e its sides), and H e = n_j - n_i along the side from
%   vertex i to j; every vertex moves by the area-weighted mean of its facets' gaps. At ~10
%   sides per wavelength the facets' inward offset is most of the RCS error left on the almond
%   and the ogive (README); this moves it away from the mesh alone.
%   Sharp features stay where they are: a vertex is fixed when the angle between the normals of
%   two facets that share one of its sides exceeds 'SharpAngle' (degrees, default 40), or the
%   angle between one of its facets' normals and its vertex normal exceeds it (a cone's tip,
%   where no side need be sharp); a facet with a fixed vertex gives no gap (its vertex normals
%   say nothing of a surface there), and a vertex whose facets all touch fixed vertices stays.
%   So a box's or a plate's flat faces stay exactly flat. The default 40 lies above the facets'
%   turn on smooth meshes of 12 or more sides per 2 pi radians of bend (30 degrees; the ogive's
%   middle 17-19, the almond's rim 27-34 at curvature 12 and 16) and below a box's 90-degree
%   edges; the almond's rim at uniform 4.3 mm or curvature 8 turns by up to 45-47 degrees and
%   is then partly fixed. A move is capped at
%   'MaxMove' (default 0.5) times the vertex's shortest side; on the almond's and the ogive's
%   meshes it never binds (0.1 binds at their needle-like tips and costs up to 0.35 dB tip-on).
%   Bodies with sharp tips: measured on the ogive at 6 GHz, fixing its tips is worse than moving
%   them (uniform 5 mm: VV rms 1.03 -> 2.24 dB; curvature 12, 5.5 mm: HH rms 0.08 -> 0.21 dB), so
%   hybmom.revolution_mesh's 'MeanSurface' (the almond, the ogive) passes 'SharpAngle', 180: no
%   vertex fixed, every move by the gap rule alone.
%   [Q, N, fixed] = hybmom.mean_surface(...) also returns the fixed vertices (1 x Np logical).
%   Example: [P, t] = hybmom.almond_mesh(5.2e-3, [], [], 'Curvature', 12);
%            P = hybmom.mean_surface(P, t);   % or hybmom.almond_mesh(..., 'MeanSurface', true)
%
%   See also hybmom.almond_mesh, hybmom.ogive_mesh, hybmom.revolution_mesh, hybmom.mesh_check.
opts = struct('SharpAngle', 40, 'MaxMove', 0.5);
if mod(numel(varargin), 2) ~= 0
  error('hybmom:mesh', 'mean_surface: options come in name-value pairs');
end
for k = 1:2:numel(varargin)
  name = varargin{k};
  names = fieldnames(opts);
  if ~ischar(name) || ~any(strcmpi(name, names))
    error('hybmom:mesh', 'mean_surface: unknown option (it takes SharpAngle, MaxMove)');
  end
  v = varargin{k + 1};
  if ~isnumeric(v) || ~isreal(v) || ~isscalar(v) || ~(v >= 0)
    error('hybmom:mesh', 'mean_surface: %s must be a number >= 0', name);
  end
  opts.(names{strcmpi(name, names)}) = double(v);
end
np = size(P, 2);
n = cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :)));
area = 0.5 * sqrt(sum(n.^2, 1));
unit = n ./ (2 * area);
N = zeros(size(P));
for k = 1:3
  for r = 1:3
    N(r, :) = N(r, :) + accumarray(t(k, :).', n(r, :).', [np, 1]).';
  end
end
N = N ./ sqrt(sum(N.^2, 1));
fixed = sharp_vertices(t, unit, N, cosd(opts.SharpAngle), np);
gap = zeros(1, size(t, 2));
shortest = inf(1, np);
for k = 1:3
  i = t(k, :);
  j = t(mod(k, 3) + 1, :);
  e = P(:, j) - P(:, i);
  gap = gap + sum(e .* (N(:, j) - N(:, i)), 1) / 24;
  len = sqrt(sum(e.^2, 1));
  shortest = min(shortest, accumarray(i.', len.', [np, 1], @min, inf).');
  shortest = min(shortest, accumarray(j.', len.', [np, 1], @min, inf).');
end
w = area .* ~any(fixed(t), 1);                    % facets touching a fixed vertex give no gap
weight = zeros(1, np);
sumGap = zeros(1, np);
for k = 1:3
  weight = weight + accumarray(t(k, :).', w.', [np, 1]).';
  sumGap = sumGap + accumarray(t(k, :).', (w .* gap).', [np, 1]).';
end
move = zeros(1, np);
moving = weight > 0 & ~fixed;
move(moving) = sumGap(moving) ./ weight(moving);
cap = opts.MaxMove * shortest;
move = max(-cap, min(cap, move));
Q = P;                                            % a vertex no facet uses has no normal: it stays
Q(:, moving) = P(:, moving) + move(moving) .* N(:, moving);
end

function fixed = sharp_vertices(t, unit, N, cosMax, np)
% The vertices with a side across which the facets' normals turn by more than acos(cosMax), or
% a facet whose normal is further than that from the vertex normal.
fixed = false(1, np);
for k = 1:3
  v = t(k, :);
  fixed(v(sum(unit .* N(:, v), 1) < cosMax)) = true;
end
sides = sort([t([1 2], :), t([2 3], :), t([3 1], :)], 1).';
facet = repmat(1:size(t, 2), 1, 3).';
[sides, order] = sortrows(sides);
facet = facet(order);
same = find(all(sides(1:end - 1, :) == sides(2:end, :), 2));
c = sum(unit(:, facet(same)) .* unit(:, facet(same + 1)), 1);
sharp = same(c < cosMax);
fixed(sides(sharp, :)) = true;
end
