function [P, t] = revolution_mesh(x, radius, h, varargin)
% REVOLUTION_MESH  Surface mesh of a body of revolution (or of elliptic cross-section), by gmsh.
%   [P, t] = hybmom.revolution_mesh(x, radius, h) meshes the closed surface swept about the x axis by
%   the profile y = radius(x) with triangles of side about h (m). x is a cell of row vectors of
%   abscissae (m), one per smooth piece of the profile, in increasing order, each piece starting at
%   the end of the one before; gmsh is given a spline through the profile at these abscissae, and
%   every vertex is then moved onto the exact surface. radius must vanish at the first and the last
%   abscissa (the body closes on the axis there: a rounded nose or a sharp tip). radius may also be
%   a cell {ay, az} of two functions of x, the semi-axes in y and z of an elliptic cross-section;
%   gmsh then meshes the body of ay scaled in z by the option 'ZScale', and the vertices go onto
%   the exact ellipses (ay, az).
%   P is 3 x Np (m) and t is 3 x NT (1-based), a closed surface oriented outward (the right-hand
%   normal of every triangle points out of the body). Options, as name-value pairs:
%     'ZScale', s     the cross-section is an ellipse whose z semi-axis is s times the y semi-axis
%                     radius(x) (default 1: a body of revolution).
%     'Curvature', n  size the triangles by the surface's curvature (gmsh's curvature sizing): about
%                     n triangles per 2 pi radians of bend, that is a side of 2 pi R / n where the
%                     largest principal curvature is 1 / R, never larger than h nor smaller than
%                     'MinSize'. A faceted surface loses a sagitta of about side^2 / (8 R) to each
%                     facet; uniform triangles put that loss where the surface bends most (rims, tips),
%                     the curvature sizing spreads it. Then take h larger than a uniform mesh's to keep
%                     the number of unknowns. Default 0: uniform size h.
%     'MinSize', hmin the smallest size with 'Curvature' (m; default h / 4): a tip's curvature grows
%                     without bound, this keeps its triangles finite.
%     'Grade', [x0 hg dist]  grade the size from hg at the point (x0, 0, 0) to h at the distance
%                     dist from it (m; e.g. toward a tip); with 'Curvature' the smaller size wins.
%     'MeanSurface', tf  true: the vertices are then moved out so that the flat facets lie on the
%                     body's mean surface, tips included (hybmom.mean_surface; README:
%                     most of the RCS error left at ~10 sides per wavelength). Default false: every
%                     vertex on the exact surface.
%   gmsh (Debian package gmsh) runs as an external program and is installed with apt-get when
%   missing.
%   Example (an ogive of half-length 0.127 m and radius 0.0254 m, arc radius R):
%     R = (0.127^2 + 0.0254^2) / (2 * 0.0254);
%     rho = @(x) max(0, sqrt(R^2 - x.^2) - (R - 0.0254));
%     [P, t] = hybmom.revolution_mesh({-0.127 * cos(linspace(0, pi, 61))}, rho, 6e-3, 'Curvature', 12);
%
%   See also hybmom.almond_mesh, hybmom.ogive_mesh, hybmom.mean_surface, hybmom.build_geom,
%   hybmom.read_gmsh.
opts = parse_options(h, varargin);
hybmom.ensure_gmsh('revolution_mesh');
base = [tempname() '_revolution'];
geo = [base '.geo'];
fid = fopen(geo, 'w');
fprintf(fid, 'SetFactory("OpenCASCADE");\n');
if iscell(radius)
  zaxis = radius{2};
  radius = radius{1};
else
  zaxis = @(x) opts.ZScale * radius(x);
end
last = 0;
for k = 1:numel(x)
  y = radius(x{k});
  if k == 1, y(1) = 0; end
  if k == numel(x), y(end) = 0; end % the revolved curve must close on the axis
  last = write_spline(fid, k, x{k}, y, last);
end
fprintf(fid, 'Extrude{{1, 0, 0}, {0, 0, 0}, 2 * Pi}{ Curve{1:%d}; }\n', numel(x));
% Revolve the circular body, then scale z before meshing, so that the triangles are near
% equilateral on the body itself. Written also for ZScale 1: the dilation turns OpenCASCADE's
% surfaces of revolution into B-spline surfaces, which gmsh meshes in seconds; at a sharp pole the
% surface of revolution itself took minutes and left invalid triangles (gmsh 4.8.4).
fprintf(fid, 'Dilate{{0, 0, 0}, {1, 1, %.17g}}{ Surface{:}; }\n', opts.ZScale);
hmin = h / 20;
if ~isempty(opts.Grade)
  hmin = min(h, opts.Grade(2)) / 20;
  fprintf(fid, 'Point(999999) = {%.17g, 0, 0};\n', opts.Grade(1));
  fprintf(fid, 'Field[1] = Distance; Field[1].PointsList = {999999};\n');
  fprintf(fid, ['Field[2] = Threshold; Field[2].InField = 1; Field[2].SizeMin = %.17g; ', ...
                'Field[2].SizeMax = %.17g; Field[2].DistMin = 0; Field[2].DistMax = %.17g;\n'], ...
          opts.Grade(2), h, opts.Grade(3));
  fprintf(fid, 'Background Field = 2;\n');
end
if opts.Curvature > 0, hmin = opts.MinSize; end
fprintf(fid, 'Mesh.CharacteristicLengthMax = %.17g;\n', h);
fprintf(fid, 'Mesh.CharacteristicLengthMin = %.17g;\n', hmin);
fprintf(fid, 'Mesh.CharacteristicLengthFromCurvature = %d;\n', opts.Curvature);
fprintf(fid, 'Mesh.CharacteristicLengthFromPoints = 0;\n');
fprintf(fid, 'Mesh.CharacteristicLengthExtendFromBoundary = 0;\n');
fprintf(fid, 'Mesh.Optimize = 1;\n');
fclose(fid);
m = hybmom.gmsh_run(geo, 2, 'revolution_mesh');
P = m.P;
t = m.t(1:3, :);
% Merge the vertices gmsh keeps twice on the seam of the revolved surface.
[P, t] = merge_vertices(P, t, 1e-9 * (x{end}(end) - x{1}(1)));
P = onto_surface(P, radius(P(1, :)), zaxis(P(1, :)));
t = orient_outward(P, t);
if opts.MeanSurface
  % No vertex fixed: on the almond and the ogive, fixing the tips costs more than moving them
  % (hybmom.mean_surface's help gives the figures).
  P = hybmom.mean_surface(P, t, 'SharpAngle', 180);
end
end

function opts = parse_options(h, args)
opts = struct('ZScale', 1, 'Curvature', 0, 'MinSize', h / 4, 'Grade', [], 'MeanSurface', false);
if mod(numel(args), 2) ~= 0
  error('hybmom:mesh', 'revolution_mesh: options come in name-value pairs');
end
names = fieldnames(opts);
for k = 1:2:numel(args)
  if ~ischar(args{k}) || ~any(strcmpi(args{k}, names))
    error('hybmom:mesh', 'revolution_mesh: unknown option (it takes %s)', strjoin(names.', ', '));
  end
  name = names{strcmpi(args{k}, names)};
  v = double(args{k + 1});
  switch name
    case 'MeanSurface'
      ok = isscalar(v) && (v == 0 || v == 1) && (islogical(args{k + 1}) || isnumeric(args{k + 1}));
      what = 'true or false';
      v = logical(v);
    case 'Curvature'
      ok = isscalar(v) && v >= 0 && v == round(v);
      what = 'a whole number of triangles per 2 pi radians (0: off)';
    case 'Grade'
      ok = isempty(v) || (numel(v) == 3 && all(isfinite(v)) && all(v(2:3) > 0));
      what = '[x0 size distance] with size and distance positive';
    otherwise
      ok = isscalar(v) && isfinite(v) && v > 0;
      what = 'a positive number';
  end
  if ~(isnumeric(args{k + 1}) || islogical(args{k + 1})) || ~isreal(v) || ~ok
    error('hybmom:mesh', 'revolution_mesh: %s must be %s', name, what);
  end
  opts.(name) = v;
end
end

function last = write_spline(fid, piece, x, y, previous)
% Points 1000 piece + (0, 1, ...); a piece after the first starts at the last point of the one
% before (previous), where it takes the place of its own first point.
first = 1000 * piece;
for k = 1:numel(x)
  fprintf(fid, 'Point(%d) = {%.17g, %.17g, 0};\n', first + k - 1, x(k), y(k));
end
last = first + numel(x) - 1;
if piece > 1
  fprintf(fid, 'Spline(%d) = {%d, %d:%d};\n', piece, previous, first + 1, last);
else
  fprintf(fid, 'Spline(%d) = {%d:%d};\n', piece, first, last);
end
end

function P = onto_surface(P, ay, az)
% Keep x and the angle psi of every vertex and put it on the exact cross-section (semi-axes ay, az
% at the vertices' x).
on = ay > 0;
psi = atan2(P(3, on) ./ az(on), P(2, on) ./ ay(on));
P(2, on) = ay(on) .* cos(psi);
P(3, on) = az(on) .* sin(psi);
P(2:3, ~on) = 0;
end

function [P, t] = merge_vertices(P, t, tol)
key = round(P / tol);
[~, first, map] = unique(key.', 'rows');
P = P(:, first);
t = reshape(map(t), size(t));
t = t(:, t(1, :) ~= t(2, :) & t(2, :) ~= t(3, :) & t(1, :) ~= t(3, :));
end

function t = orient_outward(P, t)
% Walks the triangles from neighbour to neighbour across their sides, turning each to agree with
% the one it was reached from (a shared side runs once in each direction), then turns all of them
% when the enclosed volume comes out negative. Fails when a side has other than two triangles.
nt = size(t, 2);
sides = sort([t([1 2], :), t([2 3], :), t([3 1], :)], 1).';
[~, ~, id] = unique(sides, 'rows');
owner = repmat(1:nt, 1, 3).';
[id, order] = sort(id);
owner = owner(order);
if mod(numel(id), 2) ~= 0 || any(id(1:2:end) ~= id(2:2:end)) || ...
   (numel(id) > 2 && any(id(3:2:end) == id(2:2:end - 1)))
  error('revolution_mesh: the surface from gmsh is not closed (a side without exactly two triangles)');
end
pair = reshape(owner, 2, []);
neighbours = [pair, pair([2 1], :)];
[~, o] = sort(neighbours(1, :));
neighbours = neighbours(:, o);
start = [1, find(diff(neighbours(1, :))) + 1, size(neighbours, 2) + 1];
done = false(1, nt);
queue = zeros(1, nt);
for seed = 1:nt
  if done(seed), continue; end
  done(seed) = true;
  queue(1) = seed;
  head = 1;
  tail = 1;
  while head <= tail
    a = queue(head);
    head = head + 1;
    for b = neighbours(2, start(a):start(a + 1) - 1)
      if done(b), continue; end
      if ~opposite(t(:, a), t(:, b)), t(:, b) = t([1 3 2], b); end
      done(b) = true;
      tail = tail + 1;
      queue(tail) = b;
    end
  end
end
a = P(:, t(1, :));
volume = sum(dot(a, cross(P(:, t(2, :)), P(:, t(3, :)), 1), 1)) / 6;
if volume < 0, t = t([1 3 2], :); end
end

function yes = opposite(ta, tb)
% True when the side that triangles ta and tb share runs in opposite directions in them.
da = [ta(1) ta(2); ta(2) ta(3); ta(3) ta(1)];
db = [tb(2) tb(1); tb(3) tb(2); tb(1) tb(3)];
yes = any(ismember(da, db, 'rows'));
end
