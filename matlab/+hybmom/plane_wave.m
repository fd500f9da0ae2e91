function E = plane_wave(geom, k, khat, pol, E0)
% PLANE_WAVE  A plane wave sampled at the triangle centroids, the field that sheetdrive takes.
%   E = hybmom.plane_wave(geom, k, khat, pol, E0): E0 * pol * exp(-j k khat . r) (time dependence
%   exp(+j omega t)) at geom.PointsFC, a 3 x NT complex array. khat the direction of travel, pol the
%   polarisation (orthogonal to khat), k the wavenumber in rad/m, E0 the amplitude in V/m (default
%   1). The same wave as the excitation struct('type', 'plane_wave', ...) of hybmom.solve.
%   See also hybmom.incident_field, hybmom.solve, sheetdrive.
if nargin < 5
  E0 = 1;
end
exc = struct('type', 'plane_wave', 'direction', khat, 'polarisation', pol, 'amplitude', E0);
E = complex(hybmom.incident_field(exc, k, geom.PointsFC));
end
