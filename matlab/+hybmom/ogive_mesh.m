function [P, t] = ogive_mesh(h, L, r, varargin)
% OGIVE_MESH  Surface mesh of an ogive (two sharp tips), by gmsh.
%   [P, t] = hybmom.ogive_mesh(h) meshes the ogive of half-length L = 0.127 m (5 in) and largest
%   radius r = 0.0254 m (1 in) with triangles of side about h (m); hybmom.ogive_mesh(h, L, r)
%   takes other dimensions. The ogive lies along x, its tips at x = -L and x = L; its surface is
%   swept about x by the circular arc
%     rho(x) = sqrt(R^2 - x^2) - (R - r),   R = (L^2 + r^2) / (2 r),   -L <= x <= L
%   (half-angle atan(L / (R - r)) at the tips: 22.62 degrees for the standard ogive).
%   hybmom.ogive_mesh(h, L, r, 'Curvature', n, 'MinSize', hmin) sizes the triangles by the
%   surface's curvature (see hybmom.revolution_mesh); 'MeanSurface', true moves the vertices so
%   that the facets lie on the mean surface, the tips too (hybmom.mean_surface). P is 3 x Np
%   (m) and t is 3 x NT (1-based), closed and oriented outward, every vertex on the exact surface
%   (by default).
%   Example: [P, t] = hybmom.ogive_mesh(6e-3); geom = hybmom.build_geom(P, t);
%
%   See also hybmom.revolution_mesh, hybmom.mean_surface, hybmom.almond_mesh, hybmom.build_geom.
if nargin < 2 || isempty(L), L = 0.127; end
if nargin < 3 || isempty(r), r = 0.0254; end
R = (L^2 + r^2) / (2 * r);
rho = @(x) sqrt(max(0, R^2 - x.^2)) - (R - r);
radius = @(x) max(0, rho(x));
% Two pieces, each with one tip (gmsh meshed the one-piece surface, with a pole at each end, in
% minutes instead of seconds); the points gather toward the tips.
x = L * sin(linspace(0, pi / 2, 31));
x = {-fliplr(x), x};
[P, t] = hybmom.revolution_mesh(x, radius, h, varargin{:});
end
