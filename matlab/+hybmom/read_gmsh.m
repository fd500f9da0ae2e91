function msh = read_gmsh(file, varargin)
% READ_GMSH  Reads a gmsh mesh (ASCII 2.2 or 4.1).
%   msh = hybmom.read_gmsh(file): reads a gmsh mesh in the ASCII formats 2.2 and 4.1.
%     msh.P  3 x Np vertex coordinates (vertices renumbered 1..Np in the order of the file)
%     msh.t  4 x NT triangles: three vertex numbers and a region tag
%     msh.T  5 x NTet tetrahedra: four vertex numbers and a region tag
%     msh.lines   3 x NL two-node line elements: two vertex numbers and a region tag
%     msh.points  2 x NP point elements: a vertex number and a region tag
%   The region tag is the physical group of the element when it has one, else its geometric
%   entity (lines and points name a feed gap for hybmom.voltage_port). Other element types
%   (quadrangles, second-order elements, ...) are skipped.
%   msh = hybmom.read_gmsh(file, 'Scale', s) multiplies the coordinates by s, a positive number
%   or the unit of the file: 'm', 'cm', 'mm', 'um', 'in', 'mil' or 'ft' (the toolkit works in
%   metres; gmsh files carry no unit). msh.scale is the factor used.
%   Checks: coordinates finite, node numbers unique, every element vertex in $Nodes, and
%   hybmom.mesh_check on the result (warnings hybmom:meshCheck for duplicate vertices, flipped,
%   degenerate or needle triangles, flat tetrahedra); a file with no elements at all is an error.
%
%   See also hybmom.build_geom, hybmom.dielectric_geom, hybmom.mesh_check.
  opts = hybmom.parse_options(struct('Scale', 1), varargin, 'read_gmsh');
  scale = unit_scale(opts.Scale);
  if ~ischar(file) || exist(file, 'file') ~= 2
    error('read_gmsh: cannot read the file %s', char(file));
  end
  text = fileread(file);
  fmt = section(text, 'MeshFormat', file);
  head = sscanf(fmt, '%f');  % version, file type (0 ASCII, 1 binary), size of a double
  if numel(head) < 3 || head(2) ~= 0
    error('read_gmsh: %s is not an ASCII mesh; only the ASCII formats are read', file);
  end
  version = head(1);
  nodes = sscanf(section(text, 'Nodes', file), '%f');
  elems = sscanf(section(text, 'Elements', file), '%f');
  if abs(version - 2.2) < 1e-9
    [tags, P] = nodes22(nodes);
    [tri, tet, lin, pnt] = elements22(elems);
  elseif abs(version - 4.1) < 1e-9
    [tags, P] = nodes41(nodes);
    physical = entities41(text);
    [tri, tet, lin, pnt] = elements41(elems, physical);
  else
    error('read_gmsh: %s has format version %g; 2.2 and 4.1 are read', file, version);
  end
  if any(~isfinite(P(:)))
    error('read_gmsh: %s has a node coordinate that is not finite', file);
  end
  if any(tags < 1) || any(tags ~= round(tags)) || numel(unique(tags)) ~= numel(tags)
    error('read_gmsh: %s has node numbers that are not unique positive integers', file);
  end
  % Renumber the vertices 1..Np.
  lookup = zeros(1, max([tags(:); 0]));
  lookup(tags) = 1:numel(tags);
  msh.P = P * scale;
  msh.t = renumber(tri, 3, lookup, file);
  msh.T = renumber(tet, 4, lookup, file);
  msh.lines = renumber(lin, 2, lookup, file);
  msh.points = renumber(pnt, 1, lookup, file);
  msh.scale = scale;
  if isempty(msh.t) && isempty(msh.T) && isempty(msh.lines) && isempty(msh.points)
    error('read_gmsh: %s has no elements', file);
  end
  hybmom.mesh_check(msh.P, msh.t(1:3, :), 'T', msh.T(1:4, :), 'Warn', true);
end

function s = unit_scale(s)
  units = struct('m', 1, 'cm', 1e-2, 'mm', 1e-3, 'um', 1e-6, 'in', 0.0254, 'mil', 2.54e-5, ...
                 'ft', 0.3048);
  if ischar(s)
    if ~isfield(units, s)
      error('read_gmsh: Scale ''%s'' is not a unit: m, cm, mm, um, in, mil or ft', s);
    end
    s = units.(s);
  elseif ~isnumeric(s) || ~isscalar(s) || ~isreal(s) || ~isfinite(s) || s <= 0
    error('read_gmsh: Scale must be a positive number or a unit name');
  end
  s = double(s);
end

function s = section(text, name, file)
  a = strfind(text, ['$' name]);
  b = strfind(text, ['$End' name]);
  if isempty(a) || isempty(b)
    error('read_gmsh: %s has no $%s section', file, name);
  end
  s = text(a(1) + numel(name) + 1:b(1) - 1);
end

function e = renumber(e, nv, lookup, file)
  if isempty(e)
    e = zeros(nv + 1, 0);
    return;
  end
  v = e(1:nv, :);
  if any(v(:) < 1) || any(v(:) > numel(lookup)) || any(lookup(v(:)) == 0)
    error('read_gmsh: %s has an element whose vertex is not in $Nodes', file);
  end
  e(1:nv, :) = reshape(lookup(v), size(v));
end

function n = nodesPerElement(type)
  counts = [2 3 4 4 8 6 5 3 6 9 10 27 18 14 1 8 20 15 13];
  if type < 1 || type > numel(counts)
    error('read_gmsh: element type %d is not known', type);
  end
  n = counts(type);
end

function [tags, P] = nodes22(x)
  n = x(1);
  a = reshape(x(2:1 + 4 * n), 4, n);
  tags = a(1, :);
  P = a(2:4, :);
end

function [tri, tet, lin, pnt] = elements22(x)
  n = x(1);
  tri = zeros(4, n);
  tet = zeros(5, n);
  lin = zeros(3, n);
  pnt = zeros(2, n);
  nt = 0;
  nq = 0;
  nl = 0;
  np = 0;
  p = 2;
  for k = 1:n
    type = x(p + 1);
    ntags = x(p + 2);
    tags = x(p + 3:p + 2 + ntags);
    region = 0;
    if ntags >= 1
      region = tags(1);
    end
    v = x(p + 3 + ntags:p + 2 + ntags + nodesPerElement(type));
    if type == 2
      nt = nt + 1;
      tri(:, nt) = [v(:); region];
    elseif type == 4
      nq = nq + 1;
      tet(:, nq) = [v(:); region];
    elseif type == 1
      nl = nl + 1;
      lin(:, nl) = [v(:); region];
    elseif type == 15
      np = np + 1;
      pnt(:, np) = [v(:); region];
    end
    p = p + 3 + ntags + nodesPerElement(type);
  end
  tri = tri(:, 1:nt);
  tet = tet(:, 1:nq);
  lin = lin(:, 1:nl);
  pnt = pnt(:, 1:np);
end

function [tags, P] = nodes41(x)
  blocks = x(1);
  total = x(2);
  tags = zeros(1, total);
  P = zeros(3, total);
  p = 5;
  m = 0;
  for b = 1:blocks
    dim = x(p);
    parametric = x(p + 2);
    n = x(p + 3);
    p = p + 4;
    tags(m + 1:m + n) = x(p:p + n - 1);
    p = p + n;
    w = 3 + parametric * dim;
    c = reshape(x(p:p + w * n - 1), w, n);
    P(:, m + 1:m + n) = c(1:3, :);
    p = p + w * n;
    m = m + n;
  end
end

% Physical group of each entity: physical{dim + 1}(tag), 0 when it has none.
function physical = entities41(text)
  physical = {[], [], [], []};
  a = strfind(text, '$Entities');
  b = strfind(text, '$EndEntities');
  if isempty(a) || isempty(b)
    return;
  end
  lines = strsplit(strtrim(text(a(1) + 9:b(1) - 1)), char(10));
  counts = sscanf(lines{1}, '%f');
  row = 2;
  for dim = 0:3
    for k = 1:counts(dim + 1)
      v = sscanf(lines{row}, '%f');
      row = row + 1;
      first = 5 + 3 * (dim > 0);  % position of the number of physical tags
      if v(first) > 0
        physical{dim + 1}(v(1)) = v(first + 1);
      end
    end
  end
end

function [tri, tet, lin, pnt] = elements41(x, physical)
  blocks = x(1);
  tri = zeros(4, 0);
  tet = zeros(5, 0);
  lin = zeros(3, 0);
  pnt = zeros(2, 0);
  p = 5;
  for b = 1:blocks
    dim = x(p);
    entity = x(p + 1);
    type = x(p + 2);
    n = x(p + 3);
    p = p + 4;
    w = 1 + nodesPerElement(type);
    e = reshape(x(p:p + w * n - 1), w, n);
    p = p + w * n;
    region = entity;
    ph = physical{dim + 1};
    if entity <= numel(ph) && ph(entity) ~= 0
      region = ph(entity);
    end
    if type == 2
      tri = [tri, [e(2:4, :); repmat(region, 1, n)]];
    elseif type == 4
      tet = [tet, [e(2:5, :); repmat(region, 1, n)]];
    elseif type == 1
      lin = [lin, [e(2:3, :); repmat(region, 1, n)]];
    elseif type == 15
      pnt = [pnt, [e(2, :); repmat(region, 1, n)]];
    end
  end
end
