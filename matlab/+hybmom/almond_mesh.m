function [P, t] = almond_mesh(h, d, htip)
% ALMOND_MESH  Surface mesh of the almond radar target, by gmsh.
%   [P, t] = hybmom.almond_mesh(h) meshes the almond of length d = 0.2523744 m (9.936 in) with
%   triangles of side about h (m); hybmom.almond_mesh(h, d) scales it to the length d. The almond
%   lies along x, its rounded nose at x = -0.416667 d, its sharp tip at x = 0.583333 d; with
%   t = x/d and -pi < psi <= pi its surface is
%     -0.416667 < t < 0:    y = 0.193333 d s cos(psi),  z = 0.064444 d s sin(psi),
%                           s = sqrt(1 - (t/0.416667)^2)
%     0 < t < 0.583333:     y = 4.83345 d u cos(psi),   z = 1.61115 d u sin(psi),
%                           u = sqrt(1 - (t/2.08335)^2) - 0.96
%   P is 3 x Np (m) and t is 3 x NT (1-based), a closed surface oriented outward (the right-hand
%   normal of every triangle points out of the body). gmsh meshes a close approximation of the
%   surface; every vertex is then moved onto the exact surface above. gmsh (Debian package gmsh)
%   runs as an external program and is installed with apt-get when missing.
%   hybmom.almond_mesh(h, d, htip) grades the size from htip at the sharp tip to h at 0.15 d from
%   it (a finer tip resolves the charge that gathers there).
%   Example: [P, t] = hybmom.almond_mesh(4.3e-3); geom = hybmom.build_geom(P, t);
%
%   See also hybmom.build_geom, hybmom.read_gmsh, hybmom.ensure_gmsh.
if nargin < 2 || isempty(d), d = 0.2523744; end
if nargin < 3, htip = h; end
hybmom.ensure_gmsh('almond_mesh');
base = [tempname() '_almond'];
geo = [base '.geo'];
msh = [base '.msh'];
% The body is a solid of elliptic cross-section (z semi-axis one third of y's): revolve the
% profile rho(x) of the y semi-axis about x, then scale z by 1/3 before meshing, so that the
% triangles of the body itself are near equilateral.
n = 60;
tr = -0.416667 * cos(linspace(0, pi / 2, n));         % rear, from the nose to t = 0
tf = 0.583333 * sin(linspace(0, pi / 2, n));          % front, from t = 0 to the tip
fid = fopen(geo, 'w');
fprintf(fid, 'SetFactory("OpenCASCADE");\n');
write_spline(fid, 1, d * tr, almond_axes(d * tr, d), 1000);
yf = almond_axes(d * tf, d);
yf(end) = 0; % the formula leaves 0.2 um at the tip; the revolved curve must close on the axis
write_spline(fid, 2, d * tf, yf, 2000);
fprintf(fid, 'Extrude{{1, 0, 0}, {0, 0, 0}, 2 * Pi}{ Curve{1, 2}; }\n');
fprintf(fid, 'Dilate{{0, 0, 0}, {1, 1, %.17g}}{ Surface{:}; }\n', 0.064444 / 0.193333);
if htip < h
  fprintf(fid, 'Point(3000) = {%.17g, 0, 0};\n', 0.583333 * d);
  fprintf(fid, 'Field[1] = Distance; Field[1].PointsList = {3000};\n');
  fprintf(fid, ['Field[2] = Threshold; Field[2].InField = 1; Field[2].SizeMin = %.17g; ', ...
                'Field[2].SizeMax = %.17g; Field[2].DistMin = 0; Field[2].DistMax = %.17g;\n'], ...
          htip, h, 0.15 * d);
  fprintf(fid, 'Background Field = 2;\n');
end
fprintf(fid, 'Mesh.CharacteristicLengthMax = %.17g;\n', h);
fprintf(fid, 'Mesh.CharacteristicLengthMin = %.17g;\n', min(h, htip) / 20);
fprintf(fid, 'Mesh.CharacteristicLengthFromCurvature = 0;\n');
fprintf(fid, 'Mesh.CharacteristicLengthFromPoints = 0;\n');
fprintf(fid, 'Mesh.CharacteristicLengthExtendFromBoundary = 0;\n');
fprintf(fid, 'Mesh.Optimize = 1;\n');
fclose(fid);
[status, log] = system(sprintf('gmsh -2 "%s" -o "%s" -format msh22 -v 1', geo, msh));
if status ~= 0, error('almond_mesh: gmsh failed:\n%s', log); end
m = hybmom.read_gmsh(msh);
delete(geo);
delete(msh);
t = m.t(1:3, :);
used = unique(t(:));
map = zeros(1, size(m.P, 2));
map(used) = 1:numel(used);
P = m.P(:, used);
t = map(t);
% Merge the vertices gmsh keeps twice on the seam of the revolved surface.
[P, t] = merge_vertices(P, t, 1e-9 * d);
P = onto_surface(P, d);
t = orient_outward(P, t);
end

function [ay, az] = almond_axes(x, d)
% The y and z semi-axes of the elliptic cross-section at x.
tt = x / d;
s = zeros(size(x));
r = tt < 0;
s(r) = sqrt(max(0, 1 - (tt(r) / 0.416667).^2));
s(~r) = max(0, sqrt(1 - (tt(~r) / 2.08335).^2) - 0.96);
ay = s .* (0.193333 * r + 4.83345 * ~r) * d;
az = s .* (0.064444 * r + 1.61115 * ~r) * d;
end

function write_spline(fid, tag, x, y, first)
for k = 1:numel(x)
  fprintf(fid, 'Point(%d) = {%.17g, %.17g, 0};\n', first + k - 1, x(k), y(k));
end
if tag == 2
  % Both halves meet at t = 0; the front starts at the rear's last point.
  fprintf(fid, 'Spline(%d) = {%d, %d:%d};\n', tag, 1000 + numel(x) - 1, first + 1, ...
          first + numel(x) - 1);
else
  fprintf(fid, 'Spline(%d) = {%d:%d};\n', tag, first, first + numel(x) - 1);
end
end

function P = onto_surface(P, d)
% Keep x and the angle psi of every vertex and put it on the exact cross-section at x.
x = P(1, :);
[ay, az] = almond_axes(x, d);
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
  error('almond_mesh: the surface from gmsh is not closed (a side without exactly two triangles)');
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
