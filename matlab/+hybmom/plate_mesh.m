function [P, t] = plate_mesh(Lx, Ly, nx, ny)
% PLATE_MESH  Triangle mesh of a flat rectangular plate.
%   [P, t] = hybmom.plate_mesh(Lx, Ly, nx, ny): a flat rectangular plate [-Lx/2, Lx/2] x [-Ly/2, Ly/2] in
%   the plane z = 0, nx x ny cells each cut into two triangles (2 nx ny triangles, normal +z).
%   [P, t] = hybmom.plate_mesh(x, y): the same on the grid of the ascending coordinate vectors x and
%   y (cells of any widths, e.g. graded toward a feed gap); 2 (numel(x) - 1) (numel(y) - 1) triangles.
%
%   See also hybmom.sphere_mesh, hybmom.build_geom.
  if nargin == 2
    x = Lx(:)';
    y = Ly(:)';
    if numel(x) < 2 || numel(y) < 2 || any(diff(x) <= 0) || any(diff(y) <= 0)
      error('plate_mesh: x and y must be ascending vectors of two or more coordinates');
    end
  else
    x = linspace(-Lx / 2, Lx / 2, nx + 1);
    y = linspace(-Ly / 2, Ly / 2, ny + 1);
  end
  nx = numel(x) - 1;
  ny = numel(y) - 1;
  [X, Y] = ndgrid(x, y);
  P = [X(:)'; Y(:)'; zeros(1, numel(X))];
  [I, J] = ndgrid(1:nx, 1:ny);
  a = (I(:) + (J(:) - 1) * (nx + 1))';   % lower left corner of each cell
  b = a + 1;
  c = a + nx + 1;
  d = c + 1;
  t = reshape([a; b; d; a; d; c], 3, 2 * nx * ny);
end
