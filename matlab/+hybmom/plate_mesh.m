function [P, t] = plate_mesh(Lx, Ly, nx, ny)
% PLATE_MESH  Triangle mesh of a flat rectangular plate.
%   [P, t] = hybmom.plate_mesh(Lx, Ly, nx, ny): a flat rectangular plate [-Lx/2, Lx/2] x [-Ly/2, Ly/2] in
%   the plane z = 0, nx x ny cells each cut into two triangles (2 nx ny triangles, normal +z).
%
%   See also hybmom.sphere_mesh, hybmom.build_geom.
  [X, Y] = ndgrid(linspace(-Lx / 2, Lx / 2, nx + 1), linspace(-Ly / 2, Ly / 2, ny + 1));
  P = [X(:)'; Y(:)'; zeros(1, numel(X))];
  [I, J] = ndgrid(1:nx, 1:ny);
  a = (I(:) + (J(:) - 1) * (nx + 1))';   % lower left corner of each cell
  b = a + 1;
  c = a + nx + 1;
  d = c + 1;
  t = reshape([a; b; d; a; d; c], 3, 2 * nx * ny);
end
