function [P, t] = annulus_mesh(r_in, r_out, nr, nphi)
% ANNULUS_MESH  A flat ring (a strip loop) in the plane z = 0, centred on the origin.
%   [P, t] = hybmom.annulus_mesh(r_in, r_out, nr, nphi): radii r_in < r_out (m), nr rings of cells
%   across the strip and nphi cells around it, each cell cut into two triangles (2 nr nphi
%   triangles, normal +z). The vertices lie on nphi radial lines at the angles 2 pi k / nphi
%   (k = 0 .. nphi - 1), so a feed gap can be placed on any of them, e.g. on the positive x axis
%   with hybmom.voltage_port(geom, 'line', [r_in 0 0], [r_out 0 0], 'Direction', [0 1 0]).
%   The mean radius of the loop is (r_in + r_out) / 2 and its strip width r_out - r_in.
%
%   See also hybmom.voltage_port, hybmom.build_geom.
if ~(r_in > 0 && r_out > r_in) || nr < 1 || nphi < 3 || nr ~= round(nr) || nphi ~= round(nphi)
  error('annulus_mesh: need 0 < r_in < r_out, nr >= 1 and nphi >= 3 whole numbers');
end
r = linspace(r_in, r_out, nr + 1);
phi = 2 * pi * (0:nphi - 1) / nphi;
[R, F] = ndgrid(r, phi);
P = [R(:)' .* cos(F(:)'); R(:)' .* sin(F(:)'); zeros(1, numel(R))];
[I, K] = ndgrid(1:nr, 1:nphi);
id = @(i, k) i + (mod(k - 1, nphi)) * (nr + 1);
a = id(I(:), K(:))';          % inner vertex of the cell on its first radial line
b = id(I(:) + 1, K(:))';      % outer vertex, same line
c = id(I(:) + 1, K(:) + 1)';  % outer vertex, next line
d = id(I(:), K(:) + 1)';      % inner vertex, next line
t = reshape([a; b; c; a; c; d], 3, 2 * nr * nphi);
end
