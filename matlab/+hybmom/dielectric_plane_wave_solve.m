function X = dielectric_plane_wave_solve(geom, GEOM, cst, k)
% DIELECTRIC_PLANE_WAVE_SOLVE  hybmat solution for the plane wave E = x exp(-j k z) (1 V/m).
%   X = hybmom.dielectric_plane_wave_solve(geom, GEOM, cst, k): geom the metal mesh or [] (no metal),
%   GEOM and cst from hybmom.dielectric_geom, k the wavenumber (rad/m). The metal entries of X (first) are
%   I/(j omega), the dielectric ones the flux of D. The field of every tetrahedron is scaled by
%   kappa/Re(kappa) for bulkdrive (hybmom.dielectric_incident_field).
%
%   See also hybmat, sheetdrive, bulkdrive, hybmom.dielectric_total_far_field.
omega = k * cst.c;
nt = GEOM.TetrahedraTotal;
E = [ones(1, nt); zeros(2, nt)] .* exp(-1j * k * GEOM.CenterT(3, :));
V = bulkdrive(GEOM, hybmom.dielectric_incident_field(GEOM, E));
if ~isempty(geom)
  Et = [ones(1, geom.TrianglesTotal); zeros(2, geom.TrianglesTotal)] .* ...
       exp(-1j * k * geom.PointsFC(3, :));
  V = [sheetdrive(geom, complex(Et)); V];
end
X = hybmat(geom, GEOM, cst, omega, 0, 1, V);
end
