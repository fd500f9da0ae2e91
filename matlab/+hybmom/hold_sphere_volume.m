function [P, info] = hold_sphere_volume(P, T, centre, outer, inner, move)
% HOLD_SPHERE_VOLUME  Move the nodes of a tetrahedral ball or shell radially so that its meshed
% volume equals the sphere's.
%   [P, info] = hybmom.hold_sphere_volume(P, T, centre, outer) for a ball of radius outer about
%   centre (3 x 1): the flat boundary faces of a mesh whose boundary vertices lie on the sphere
%   cut off part of its volume (3.4 % at 673 tetrahedra). Every node is scaled about the centre
%   by s = (V / V_mesh)^(1/3), V = 4/3 pi outer^3, which makes the volumes equal to rounding and
%   keeps the shapes of the tetrahedra.
%   hybmom.hold_sphere_volume(P, T, centre, outer, inner) for a shell between the radii
%   inner < outer: the polyhedron of the outer boundary faces gets the volume of the outer sphere
%   and that of the inner ones (the surface of a core, say) the volume of the inner sphere; the
%   nodes between are scaled by a factor linear in their radius.
%   P is 3 x Np, T 4 x Nt (1-based). info holds the meshed volumes before and after
%   (VolumeBefore, Volume, m^3), the outer radius of the ball (or of the shell on the same inner
%   radius) that holds the volume before (RadiusBefore, m) and the scale factors (ScaleOuter,
%   ScaleInner; 1 without an inner surface).
%   hybmom.hold_sphere_volume(..., false) moves nothing and reports the volume in info (Volume
%   equal to VolumeBefore, the scales those it would apply).
%
%   See also hybmom.dielectric_ball_mesh, hybmom.dielectric_gmsh_mesh.
if nargin < 5, inner = 0; end
if nargin < 6, move = true; end
centre = centre(:);
Q = P - centre;
r = sqrt(sum(Q.^2, 1));
F = sort([T([1 2 3], :), T([1 2 4], :), T([1 3 4], :), T([2 3 4], :)], 1)';
[F, ~, j] = unique(F, 'rows');
boundary = F(accumarray(j, 1) == 1, :)';
% Each boundary face with the centre spans a cone; the surfaces are star-shaped about the centre.
cone = @(f) abs(sum(Q(:, f(1, :)) .* cross(Q(:, f(2, :)), Q(:, f(3, :))), 1)) / 6;
onOuter = mean(r(boundary), 1) > (outer + inner) / 2;
outerFaces = boundary(:, onOuter);
innerFaces = boundary(:, ~onOuter);
vOuter = sum(cone(outerFaces));
vInner = sum(cone(innerFaces));
sOuter = (4 / 3 * pi * outer^3 / vOuter)^(1 / 3);
sInner = 1;
if inner > 0
  sInner = (4 / 3 * pi * inner^3 / vInner)^(1 / 3);
  s = sInner + (sOuter - sInner) * (r - inner) / (outer - inner);
  s(unique(innerFaces(:))) = sInner;
  s(unique(outerFaces(:))) = sOuter;
else
  s = sOuter * ones(size(r));
end
info.VolumeBefore = vOuter - vInner;
info.RadiusBefore = (3 * info.VolumeBefore / (4 * pi) + inner^3)^(1 / 3);
info.Volume = info.VolumeBefore;
if move
  P = centre + Q .* s;
  info.Volume = sOuter^3 * vOuter - sInner^3 * vInner;
end
info.ScaleOuter = sOuter;
info.ScaleInner = sInner;
end
