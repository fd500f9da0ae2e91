function write_pos(file, P, cells, data)
% WRITE_POS  A mesh with its data as gmsh post-processing views (.pos, parsed format).
%   hybmom.write_pos(file, P, cells, data): the arguments of hybmom.write_vtu. Each real field (a
%   complex one gives name_re, name_im and, for vectors, name_abs) is one View "name" of scalar or
%   vector elements: ST/VT triangles, SS/VS tetrahedra, SP/VP points, with the values at every
%   vertex of an element (a cell value is repeated at its vertices). gmsh opens it with
%   gmsh file.pos. The file is written under a temporary name and renamed when complete.
%
%   See also hybmom.write_vtu.
[cellData, pointData, cells, type] = hybmom.export_data(P, cells, data, 'write_pos');
nv = size(cells, 1);
code = struct('t1', 'P', 't5', 'T', 't10', 'S');
shape = code.(sprintf('t%d', type));
xyz = reshape(P(:, cells), 3 * nv, []);            % x1 y1 z1 x2 ... per cell
fid = hybmom.atomic_file('open', file, 'write_pos');
views = [num2cell(pointData), num2cell(cellData)];
ispoint = [true(1, numel(pointData)), false(1, numel(cellData))];
for q = 1:numel(views)
  v = views{q}.values;
  m = size(v, 1);
  if ispoint(q)
    vals = reshape(v(:, cells), m * nv, []);       % the values at the vertices, in order
  else
    vals = repmat(v, nv, 1);
  end
  kind = 'S';
  if m == 3, kind = 'V'; end
  fprintf(fid, 'View "%s" {\n', views{q}.name);
  fmt = [kind shape '(' repmat('%.17g,', 1, 3 * nv - 1) '%.17g){' ...
         repmat('%.17g,', 1, m * nv - 1) '%.17g};\n'];
  fprintf(fid, fmt, [xyz; vals]);
  fprintf(fid, '};\n');
end
hybmom.atomic_file('close', file, 'write_pos', fid);
end
