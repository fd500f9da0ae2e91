function grid = plane_points(centre, u, v, nu, nv)
% PLANE_POINTS  A rectangular grid of observation points on a plane, for hybmom.near_field.
%   grid = hybmom.plane_points(centre, u, v, nu, nv): nu x nv points centre + s u + t v, s and t
%   from -1/2 to 1/2 (u and v are the full side vectors of the rectangle, m). grid.points 3 x
%   (nu nv) (s fastest), grid.s, grid.t the distances from the centre along u and v (m),
%   grid.shape [nu nv], grid.kind 'plane', grid.u, grid.v the unit side vectors.
%   Example, the plane y = 0 over |x|, |z| <= 1 m: hybmom.plane_points([0 0 0], [2 0 0], [0 0 2], 41, 41)
%
%   See also hybmom.near_field.
u = u(:);
v = v(:);
[S, T] = ndgrid(linspace(-0.5, 0.5, nu), linspace(-0.5, 0.5, nv));
grid.points = centre(:) + u * S(:).' + v * T(:).';
grid.s = norm(u) * linspace(-0.5, 0.5, nu);
grid.t = norm(v) * linspace(-0.5, 0.5, nv);
grid.shape = [nu nv];
grid.kind = 'plane';
grid.u = u / norm(u);
grid.v = v / norm(v);
end
