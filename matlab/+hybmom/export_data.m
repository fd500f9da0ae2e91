function [cellData, pointData, cells, types] = export_data(P, cells, data, caller)
% EXPORT_DATA  Checks a mesh and its data for hybmom.write_vtu and hybmom.write_pos.
%   [cellData, pointData, cells, types] = hybmom.export_data(P, cells, data, caller): P 3 x Np, cells
%   3 x Nc (triangles), 4 x Nc (tetrahedra), or [] (each point a vertex cell), 1-based; data a
%   struct whose fields are 1 x n (scalar) or 3 x n (vector), real or complex, n = Np (point
%   data) or n = Nc (cell data; a count that matches both is point data). Complex fields become
%   the real fields name_re and name_im, and a vector field also name_abs (the amplitude
%   sqrt(sum |.|^2)). Returns two 1 x m structs with fields name, values (1 or 3 rows, real),
%   the cells (rows of vertex numbers) and their VTK types (1 vertex, 5 triangle, 10 tetrahedron).
%
%   See also hybmom.write_vtu, hybmom.write_pos.
if size(P, 1) ~= 3 || ~isreal(P) || any(~isfinite(P(:)))
  error('%s: P must be a real finite 3 x Np matrix', caller);
end
np = size(P, 2);
if isempty(cells)
  cells = 1:np;
end
switch size(cells, 1)
  case 1, types = 1;
  case 3, types = 5;
  case 4, types = 10;
  otherwise
    error('%s: cells must be 3 x Nc (triangles), 4 x Nc (tetrahedra) or [] (points)', caller);
end
if any(cells(:) < 1) || any(cells(:) > np) || any(cells(:) ~= round(cells(:)))
  error('%s: a cell has a vertex number outside 1..%d', caller, np);
end
nc = size(cells, 2);
cellData = struct('name', {}, 'values', {});
pointData = cellData;
if nargin < 3 || isempty(data)
  return;
end
names = fieldnames(data);
for q = 1:numel(names)
  v = data.(names{q});
  if ~isnumeric(v) || ~any(size(v, 1) == [1 3]) || any(~isfinite(v(:)))
    error('%s: data.%s must be finite, 1 x n or 3 x n', caller, names{q});
  end
  if size(v, 2) == np
    kind = 'point';
  elseif size(v, 2) == nc
    kind = 'cell';
  else
    error('%s: data.%s has %d columns; the mesh has %d points and %d cells', caller, ...
          names{q}, size(v, 2), np, nc);
  end
  entries = struct('name', names{q}, 'values', double(real(v)));
  if ~isreal(v)
    entries = struct('name', {[names{q} '_re'], [names{q} '_im']}, ...
                     'values', {double(real(v)), double(imag(v))});
    if size(v, 1) == 3
      entries(3) = struct('name', [names{q} '_abs'], 'values', sqrt(sum(abs(v).^2, 1)));
    end
  end
  if strcmp(kind, 'point')
    pointData = [pointData, entries]; %#ok<AGROW>
  else
    cellData = [cellData, entries]; %#ok<AGROW>
  end
end
end
