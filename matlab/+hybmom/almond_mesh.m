function [P, t] = almond_mesh(h, d, htip, varargin)
% ALMOND_MESH  Surface mesh of the almond radar target, by gmsh.
%   [P, t] = hybmom.almond_mesh(h) meshes the almond of length d = 0.2523744 m (9.936 in) with
%   triangles of side about h (m); hybmom.almond_mesh(h, d) scales it to the length d. The almond
%   lies along x, its rounded nose at x = -0.416667 d, its sharp tip at x = 0.583333 d; with
%   t = x/d and -pi < psi <= pi its surface is
%     -0.416667 < t < 0:    y = 0.193333 d s cos(psi),  z = 0.064444 d s sin(psi),
%                           s = sqrt(1 - (t/0.416667)^2)
%     0 < t < 0.583333:     y = 4.83345 d u cos(psi),   z = 1.61115 d u sin(psi),
%                           u = sqrt(1 - (t/2.08335)^2) - 0.96
%   P is 3 x Np (m) and t is 3 x NT (1-based), a closed surface oriented outward (the right-hand
%   normal of every triangle points out of the body). gmsh meshes a close approximation of the
%   surface; every vertex is then moved onto the exact surface above. gmsh (Debian package gmsh)
%   runs as an external program and is installed with apt-get when missing.
%   hybmom.almond_mesh(h, d, htip) grades the size from htip at the sharp tip to h at 0.15 d from
%   it (a finer tip resolves the charge that gathers there).
%   hybmom.almond_mesh(h, d, htip, 'Curvature', n, 'MinSize', hmin) sizes the triangles by the
%   surface's curvature, about n per 2 pi radians of bend, between hmin (default h / 4) and h (see
%   hybmom.revolution_mesh). 'MeanSurface', true moves the vertices so that the facets lie on the
%   mean surface, the tip too (hybmom.mean_surface; default false). The almond's rim (the y
%   extremes of its cross-section, of radius ay / 9) and its tip bend most; there a uniform mesh
%   cuts off the most. At the same number of unknowns, hybmom.almond_mesh(5.2e-3, [], [], 'Curvature', 12) (7,767 unknowns) is much closer
%   to the converged RCS at 7 GHz than the uniform hybmom.almond_mesh(4.3e-3) (8,106; README).
%   Example: [P, t] = hybmom.almond_mesh(4.3e-3); geom = hybmom.build_geom(P, t);
%
%   See also hybmom.revolution_mesh, hybmom.mean_surface, hybmom.build_geom, hybmom.read_gmsh, hybmom.ensure_gmsh.
if nargin < 2 || isempty(d), d = 0.2523744; end
if nargin < 3 || isempty(htip), htip = h; end
opts = varargin;
if htip < h, opts = [{'Grade', [0.583333 * d, htip, 0.15 * d]}, opts]; end
n = 60;
tr = -0.416667 * cos(linspace(0, pi / 2, n));         % rear, from the nose to t = 0
tf = 0.583333 * sin(linspace(0, pi / 2, n));          % front, from t = 0 to the tip
% The cross-section is an ellipse whose z semi-axis is a third of y's.
[P, t] = hybmom.revolution_mesh({d * tr, d * tf}, {@(x) almond_axes(x, d), @(x) z_axis(x, d)}, h, ...
                                'ZScale', 0.064444 / 0.193333, opts{:});
end

function [ay, az] = almond_axes(x, d)
% The y and z semi-axes of the elliptic cross-section at x.
tt = x / d;
s = zeros(size(x));
r = tt < 0;
s(r) = sqrt(max(0, 1 - (tt(r) / 0.416667).^2));
s(~r) = max(0, sqrt(1 - (tt(~r) / 2.08335).^2) - 0.96);
ay = s .* (0.193333 * r + 4.83345 * ~r) * d;
az = s .* (0.064444 * r + 1.61115 * ~r) * d;
end

function az = z_axis(x, d)
[~, az] = almond_axes(x, d);
end
