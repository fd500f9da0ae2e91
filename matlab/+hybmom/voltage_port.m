function port = voltage_port(geom, how, varargin)
% VOLTAGE_PORT  A delta-gap voltage port on the edges of a metal mesh.
%   port = hybmom.voltage_port(geom, 'plane', point, normal, ...)  the interior edges lying in the
%       plane through point (3-vector, m) with the given normal; the feed direction is the normal.
%   port = hybmom.voltage_port(geom, 'line', a, b, 'Direction', d, ...)  the edges lying on the
%       segment from a to b; the feed direction d is required.
%   port = hybmom.voltage_port(geom, 'edges', list, 'Direction', d, ...)  the edges numbered in
%       list (1 .. geom.EdgesTotal); instead of a direction, 'Signs' s gives the orientation of
%       each listed edge (+1: the feed runs from its plus to its minus triangle, -1: the reverse).
%   port = hybmom.voltage_port(geom, 'physical', msh, tag, 'Direction', d, ...)  the edges of the
%       gmsh physical group tag, a group of line elements (msh.lines) or of points (msh.points:
%       every edge whose two vertices are in the group), msh from hybmom.read_gmsh on the mesh
%       geom was built from (the same vertex numbers).
%   Options: 'Voltage' V0 (volts, complex allowed; default 1), 'Radius' r (plane and line: keep
%   only edges whose midpoint is within r of point, resp. of a; default Inf), 'Tolerance' tol
%   (distance from the plane or line, as a fraction of the shortest edge; default 1e-6),
%   'Name' (text).
%
%   The port is a struct (an excitation of type 'port') with the fields type = 'port', name,
%   edges (1 x n edge numbers), signs (1 x n, +-1), lengths (1 x n, m), voltage and direction.
%   Its delta gap is the impressed field V0 delta(s) d across the edges, s the distance along d.
%   With sheetdrive's inner product V_m = <f_m, E> and the edge function f_m carrying a unit
%   normal current density across its edge from the plus to the minus triangle, the entry of
%   every port edge is
%       V_m = signs_m * V0 * lengths_m,
%   and the port current (flowing along d through the gap, in amperes) is
%       I_port = sum over the port's edges of signs_m * lengths_m * I_m,   I = j omega X,
%   so that Z = V0 / I_port has a positive real part for a passive antenna (hybmom.port_rhs,
%   hybmom.port_current, hybmom.port_solve). signs_m = sign(d . (c_minus - c_plus)), c the
%   centroids of the edge's two triangles; an edge parallel to d is refused.
%   Example, a strip dipole along x fed at its centre:
%     [P, t] = hybmom.plate_mesh(0.15, 0.004, 40, 2); geom = hybmom.build_geom(P, t);
%     port = hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]);
%
%   See also hybmom.read_gmsh, sheetdrive, hybmom.port_rhs, hybmom.port_current, hybmom.port_solve.
if nargin < 3
  error('voltage_port: usage hybmom.voltage_port(geom, how, ...), how ''plane'', ''line'', ''edges'' or ''physical''');
end
nm = double(geom.EdgesTotal);
[ends, mid] = edge_ends(geom);
lengths = geom.EdgeLength(1:nm);
switch lower(how)
  case 'plane'
    need(varargin, 2, 'plane', 'point and normal');
    p0 = vec3(varargin{1}, 'point');
    normal = vec3(varargin{2}, 'normal');
    opt = options(varargin(3:end));
    normal = normal / norm(normal);
    if isempty(opt.direction), opt.direction = normal; end
    tol = opt.tolerance * min(lengths);
    d1 = abs(normal' * (geom.P(:, ends(1, :)) - p0));
    d2 = abs(normal' * (geom.P(:, ends(2, :)) - p0));
    pick = d1 < tol & d2 < tol & sqrt(sum((mid - p0).^2, 1)) <= opt.radius;
    where = 'in the plane';
  case 'line'
    need(varargin, 2, 'line', 'the two ends of the segment');
    a = vec3(varargin{1}, 'a');
    b = vec3(varargin{2}, 'b');
    opt = options(varargin(3:end));
    tol = opt.tolerance * min(lengths);
    pick = segment_distance(geom.P(:, ends(1, :)), a, b) < tol & ...
           segment_distance(geom.P(:, ends(2, :)), a, b) < tol & ...
           sqrt(sum((mid - a).^2, 1)) <= opt.radius;
    where = 'on the segment';
  case 'edges'
    need(varargin, 1, 'edges', 'the edge numbers');
    list = varargin{1}(:)';
    opt = options(varargin(2:end));
    if isempty(list) || any(list ~= round(list)) || any(list < 1) || any(list > nm)
      error('voltage_port: edge numbers must be whole numbers in 1..%d', nm);
    end
    if numel(unique(list)) ~= numel(list)
      error('voltage_port: an edge is listed twice');
    end
    pick = false(1, nm);
    pick(list) = true;
    where = 'listed';
  case 'physical'
    need(varargin, 2, 'physical', 'msh and the tag');
    msh = varargin{1};
    tag = varargin{2};
    opt = options(varargin(3:end));
    pick = false(1, nm);
    if isfield(msh, 'lines') && ~isempty(msh.lines)
      seg = msh.lines(1:2, msh.lines(3, :) == tag);
      if ~isempty(seg)
        pick = ismember(sort(ends, 1)', sort(seg, 1)', 'rows')';
      end
    end
    if ~any(pick) && isfield(msh, 'points') && ~isempty(msh.points)
      nodes = msh.points(1, msh.points(2, :) == tag);
      pick = ismember(ends(1, :), nodes) & ismember(ends(2, :), nodes);
    end
    where = sprintf('in physical group %g', tag);
  otherwise
    error('voltage_port: how is ''plane'', ''line'', ''edges'' or ''physical'', not ''%s''', how);
end
edges = find(pick);
if isempty(edges)
  error(['voltage_port: no interior edge lies %s; the gap must run along mesh edges ', ...
         '(put a line of vertices there)'], where);
end
across = geom.PointsFC(:, geom.TriM(edges)) - geom.PointsFC(:, geom.TriP(edges));
if ~isempty(opt.signs)
  signs = opt.signs(:)';
  if strcmpi(how, 'edges') && numel(signs) == numel(list) && all(abs(signs) == 1)
    [~, order] = sort(list);
    signs = signs(order);
  else
    error('voltage_port: Signs must hold +1 or -1 for every listed edge');
  end
  direction = [];
else
  if isempty(opt.direction)
    error('voltage_port: give the feed direction (''Direction'', d)');
  end
  direction = vec3(opt.direction, 'Direction');
  direction = direction / norm(direction);
  proj = direction' * across;
  if any(abs(proj) < 1e-3 * sqrt(sum(across.^2, 1)))
    error('voltage_port: edge %d runs along the feed direction; a gap edge must cross it', ...
          edges(find(abs(proj) < 1e-3 * sqrt(sum(across.^2, 1)), 1)));
  end
  signs = sign(proj);
end
port = struct('type', 'port', 'name', opt.name, 'edges', edges, 'signs', signs, ...
              'lengths', lengths(edges), 'voltage', opt.voltage, 'direction', direction);
end

function [ends, mid] = edge_ends(geom)
% The two vertices (2 x Nm, vertex numbers of geom.P) of every edge and its midpoint.
nm = double(geom.EdgesTotal);
tp = geom.TriP(1:nm);
vp = geom.VerP(1:nm);
ends = [geom.t(sub2ind(size(geom.t), mod(vp, 3) + 1, tp)); ...
        geom.t(sub2ind(size(geom.t), mod(vp + 1, 3) + 1, tp))];
mid = (geom.P(:, ends(1, :)) + geom.P(:, ends(2, :))) / 2;
end

function d = segment_distance(p, a, b)
ab = b - a;
s = min(max((ab' * (p - a)) / (ab' * ab), 0), 1);
d = sqrt(sum((p - a - ab * s).^2, 1));
end

function v = vec3(v, name)
if ~isnumeric(v) || numel(v) ~= 3 || any(~isfinite(v(:))) || ~isreal(v)
  error('voltage_port: %s must be a real 3-vector', name);
end
v = double(v(:));
if strcmp(name, 'normal') || strcmp(name, 'Direction')
  if norm(v) == 0, error('voltage_port: %s must not be zero', name); end
end
end

function need(args, n, how, what)
if numel(args) < n
  error('voltage_port: ''%s'' needs %s', how, what);
end
end

function opt = options(args)
opt = struct('voltage', 1, 'direction', [], 'signs', [], 'radius', Inf, 'tolerance', 1e-6, 'name', '');
if mod(numel(args), 2) ~= 0
  error('voltage_port: options come in name, value pairs');
end
for k = 1:2:numel(args)
  switch lower(args{k})
    case 'voltage', opt.voltage = args{k + 1};
    case 'direction', opt.direction = args{k + 1};
    case 'signs', opt.signs = args{k + 1};
    case 'radius', opt.radius = args{k + 1};
    case 'tolerance', opt.tolerance = args{k + 1};
    case 'name', opt.name = args{k + 1};
    otherwise
      error('voltage_port: unknown option ''%s'' (Voltage, Direction, Signs, Radius, Tolerance, Name)', args{k});
  end
end
if ~isnumeric(opt.voltage) || ~isscalar(opt.voltage) || ~isfinite(opt.voltage) || opt.voltage == 0
  error('voltage_port: Voltage must be a finite non-zero number');
end
end
