function write_vtu(file, P, cells, data)
% WRITE_VTU  A mesh with its data as a VTK unstructured grid (.vtu, XML, ASCII) for ParaView.
%   hybmom.write_vtu(file, P, cells, data): P 3 x Np vertices (m), cells 3 x Nc triangles, 4 x Nc
%   tetrahedra or [] (the points alone, as vertex cells; for field maps), 1-based; data a struct
%   of per-point or per-cell fields, 1 x n or 3 x n, real or complex (see hybmom.export_data:
%   complex E becomes E_re, E_im and E_abs). Examples:
%     hybmom.write_vtu('current.vtu', geom.P, geom.t(1:3, :), struct('J', hybmom.surface_current(geom, sol.I)))
%     hybmom.write_vtu('map.vtu', nf.points, [], struct('E', nf.E, 'H', nf.H))
%   The file is written under a temporary name and renamed when complete.
%
%   See also hybmom.export_data, hybmom.surface_current.
[cellData, pointData, cells, type] = hybmom.export_data(P, cells, data, 'write_vtu');
np = size(P, 2);
nc = size(cells, 2);
fid = hybmom.atomic_file('open', file, 'write_vtu');
fprintf(fid, '<?xml version="1.0"?>\n');
fprintf(fid, '<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">\n');
fprintf(fid, '<UnstructuredGrid>\n<Piece NumberOfPoints="%d" NumberOfCells="%d">\n', np, nc);
arrays(fid, 'PointData', pointData);
arrays(fid, 'CellData', cellData);
fprintf(fid, '<Points>\n<DataArray type="Float64" NumberOfComponents="3" format="ascii">\n');
fprintf(fid, '%.17g %.17g %.17g\n', P);
fprintf(fid, '</DataArray>\n</Points>\n<Cells>\n');
fprintf(fid, '<DataArray type="Int64" Name="connectivity" format="ascii">\n');
fprintf(fid, [repmat('%d ', 1, size(cells, 1) - 1) '%d\n'], cells - 1);
fprintf(fid, '</DataArray>\n<DataArray type="Int64" Name="offsets" format="ascii">\n');
fprintf(fid, '%d\n', size(cells, 1) * (1:nc));
fprintf(fid, '</DataArray>\n<DataArray type="UInt8" Name="types" format="ascii">\n');
fprintf(fid, '%d\n', type * ones(1, nc));
fprintf(fid, '</DataArray>\n</Cells>\n</Piece>\n</UnstructuredGrid>\n</VTKFile>\n');
hybmom.atomic_file('close', file, 'write_vtu', fid);
end

function arrays(fid, section, list)
fprintf(fid, '<%s>\n', section);
for q = 1:numel(list)
  v = list(q).values;
  fprintf(fid, '<DataArray type="Float64" Name="%s" NumberOfComponents="%d" format="ascii">\n', ...
          list(q).name, size(v, 1));
  fprintf(fid, [repmat('%.17g ', 1, size(v, 1) - 1) '%.17g\n'], v);
  fprintf(fid, '</DataArray>\n');
end
fprintf(fid, '</%s>\n', section);
end
