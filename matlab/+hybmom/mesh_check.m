function rep = mesh_check(P, t, varargin)
% MESH_CHECK  Checks a triangle surface and/or tetrahedral mesh before it is solved.
%   rep = hybmom.mesh_check(P, t): P 3 x Np vertices (m), t 3 (or 4) x NT triangles, 1-based ([]
%   for none). rep = hybmom.mesh_check(P, t, 'T', T, 'Frequency', f, 'Epsilon_r', er) also checks
%   the tetrahedra T (4 x Nt) and the edges per wavelength at f (Hz; in a body the wavelength is
%   shorter by sqrt(er), the largest given). 'Warn', true issues each problem found as the warning
%   hybmom:meshCheck (the builders hybmom.build_geom and hybmom.dielectric_geom do).
%   rep.problems    cell of texts, one per problem found (empty: nothing to report)
%   surface:  rep.closed (no side in one triangle only), rep.freeSides, rep.junctionSides (sides
%             in three or more triangles), rep.misoriented (sides that two triangles run in the
%             same direction: normals flipped between them), rep.outward (closed and oriented:
%             the signed volume is positive), rep.degenerate (triangles with repeated vertices
%             or zero area), rep.needles (quality below 0.1), rep.minQuality (the triangle
%             quality 4 sqrt(3) A / (a^2 + b^2 + c^2), 1 equilateral, 0 flat)
%   both:     rep.duplicateVertices (vertices within 1e-9 of the mesh size of another, used by
%             elements), rep.edgesPerWavelength (wavelength / mean edge length, with 'Frequency';
%             below 10 is a problem)
%   volume:   rep.tetQuality (min of 6 sqrt(2) V / l_rms^3, 1 regular, 0 flat), rep.flatTets
%             (quality below 0.05), rep.invertedTets (negative signed volume in this vertex order;
%             the body builder accepts either order, so this is reported, not a problem)
%
%   See also hybmom.build_geom, hybmom.read_gmsh, hybmom.edges_per_wavelength.
opts = hybmom.parse_options(struct('T', [], 'Frequency', [], 'Epsilon_r', 1, 'Warn', false), ...
                            varargin, 'mesh_check');
if size(P, 1) ~= 3
  error('mesh_check: P must be 3 x Np');
end
rep.problems = {};
h = max(max(P, [], 2) - min(P, [], 2));
edges = zeros(2, 0);
if ~isempty(t)
  t = double(t(1:3, :));
  a = P(:, t(1, :)); b = P(:, t(2, :)); c = P(:, t(3, :));
  area = sqrt(sum(cross(b - a, c - a).^2, 1)) / 2;
  l2 = sum((b - a).^2, 1) + sum((c - b).^2, 1) + sum((a - c).^2, 1);
  q = 4 * sqrt(3) * area ./ max(l2, realmin);
  rep.degenerate = sum(t(1, :) == t(2, :) | t(2, :) == t(3, :) | t(1, :) == t(3, :) | area <= 1e-14 * h^2);
  rep.needles = sum(q < 0.1) - rep.degenerate;
  rep.minQuality = min(q);
  % Directed sides: a side shared by two triangles is consistent when they run it oppositely.
  d = [t([1 2], :), t([2 3], :), t([3 1], :)];
  [key, ~, id] = unique(sort(d, 1).', 'rows');
  count = accumarray(id, 1);
  forward = accumarray(id, d(1, :).' < d(2, :).');
  rep.freeSides = sum(count == 1);
  rep.junctionSides = sum(count > 2);
  rep.misoriented = sum(count == 2 & forward ~= 1);
  rep.closed = rep.freeSides == 0;
  vol = sum(sum(a .* cross(b, c), 1)) / 6;
  rep.outward = rep.closed && rep.misoriented == 0 && rep.junctionSides == 0 && vol > 0;
  edges = key.';
  if rep.degenerate > 0
    rep.problems{end + 1} = sprintf('%d degenerate triangles (repeated vertices or zero area)', rep.degenerate);
  end
  if rep.needles > 0
    rep.problems{end + 1} = sprintf('%d needle triangles (quality below 0.1, worst %.3g)', rep.needles, rep.minQuality);
  end
  if rep.misoriented > 0
    rep.problems{end + 1} = sprintf('%d sides where the orientation flips between two triangles', rep.misoriented);
  end
  if rep.closed && rep.misoriented == 0 && rep.junctionSides == 0 && vol < 0
    rep.problems{end + 1} = 'the closed surface is oriented inward (negative volume)';
  end
end
T = opts.T;
if ~isempty(T)
  T = double(T(1:4, :));
  v0 = P(:, T(1, :));
  e1 = P(:, T(2, :)) - v0; e2 = P(:, T(3, :)) - v0; e3 = P(:, T(4, :)) - v0;
  V = sum(e1 .* cross(e2, e3), 1) / 6;
  pairs = [1 2; 1 3; 1 4; 2 3; 2 4; 3 4];
  l2 = zeros(1, size(T, 2));
  for k = 1:6
    l2 = l2 + sum((P(:, T(pairs(k, 1), :)) - P(:, T(pairs(k, 2), :))).^2, 1);
  end
  q = 6 * sqrt(2) * abs(V) ./ max((l2 / 6).^1.5, realmin);
  rep.tetQuality = min(q);
  rep.flatTets = sum(q < 0.05);
  rep.invertedTets = sum(V < 0);
  te = reshape(T(pairs.', :), 2, []);
  edges = [edges, unique(sort(te, 1).', 'rows').'];
  if rep.flatTets > 0
    rep.problems{end + 1} = sprintf('%d flat tetrahedra (quality below 0.05, worst %.3g)', rep.flatTets, rep.tetQuality);
  end
end
% Vertices used by elements that sit on top of another one.
used = unique([t(:); T(:)]).';
rep.duplicateVertices = 0;
if ~isempty(used)
  [~, first] = unique(round(P(:, used).' / max(h, realmin) * 1e9), 'rows');
  rep.duplicateVertices = numel(used) - numel(first);
  if rep.duplicateVertices > 0
    rep.problems{end + 1} = sprintf(['%d duplicate vertices (elements meet there without ', ...
                                     'sharing the vertex: the mesh is cut)'], rep.duplicateVertices);
  end
end
rep.edgesPerWavelength = [];
if ~isempty(opts.Frequency) && ~isempty(edges)
  len = sqrt(sum((P(:, edges(1, :)) - P(:, edges(2, :))).^2, 1));
  lambda = 299792458 / opts.Frequency / sqrt(max(opts.Epsilon_r(:)));
  rep.edgesPerWavelength = lambda / mean(len);
  if rep.edgesPerWavelength < 10
    rep.problems{end + 1} = sprintf('%.1f edges per wavelength at %.4g Hz (below 10)', ...
                                    rep.edgesPerWavelength, opts.Frequency);
  end
end
if opts.Warn
  for k = 1:numel(rep.problems)
    warning('hybmom:meshCheck', 'mesh check: %s', rep.problems{k});
  end
end
end
