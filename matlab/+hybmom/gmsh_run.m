function m = gmsh_run(geo, dim, who)
% GMSH_RUN  Meshes a gmsh geometry file and reads the mesh, keeping the vertices of its elements.
%   m = hybmom.gmsh_run(geo, dim, who): runs gmsh on the file geo (a .geo script) to a mesh of
%   dimension dim (2: triangles, 3: tetrahedra) in the ASCII format 2.2, reads it with
%   hybmom.read_gmsh, and deletes both files. The vertices are renumbered to those of the elements
%   of dimension dim (m.t for 2, m.T for 3), in the order of the file; the vertex numbers of other
%   elements become 0 where their vertex is not kept. who (a name) heads gmsh's failure message.
%   gmsh must be installed (hybmom.ensure_gmsh).
%
%   See also hybmom.read_gmsh, hybmom.ensure_gmsh.
msh = [geo(1:end - 4) '.msh'];
[status, log] = system(sprintf('gmsh -%d "%s" -o "%s" -format msh22 -v 1', dim, geo, msh));
if status ~= 0
  delete(geo);
  if exist(msh, 'file'), delete(msh); end
  error('%s: gmsh failed:\n%s', who, log);
end
m = hybmom.read_gmsh(msh);
delete(geo);
delete(msh);
if dim == 3
  used = unique(m.T(1:4, :));
else
  used = unique(m.t(1:3, :));
end
map = zeros(1, size(m.P, 2));
map(used) = 1:numel(used);
m.P = m.P(:, used);
m.t(1:3, :) = reshape(map(m.t(1:3, :)), 3, []);
m.T(1:4, :) = reshape(map(m.T(1:4, :)), 4, []);
end
