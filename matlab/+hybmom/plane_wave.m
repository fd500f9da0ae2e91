function E = plane_wave(geom, k, khat, pol, E0)
% PLANE_WAVE  Incident plane wave at the triangle centroids, for sheetdrive.
%   E = hybmom.plane_wave(geom, k, khat, pol, E0): the incident plane wave E0 * pol * exp(-j k khat . r)
%   (time dependence exp(+j omega t)) sampled at the triangle centroids geom.PointsFC, as the 3 x NT
%   complex field that sheetdrive takes. khat is the unit direction of propagation, pol the unit
%   polarization (orthogonal to khat), k the wavenumber in rad/m, E0 the amplitude in V/m (default 1).
%
%   See also sheetdrive, hybmom.solve_pec.
  if nargin < 5
    E0 = 1;
  end
  khat = khat(:) / norm(khat);
  pol = pol(:) / norm(pol);
  if abs(dot(khat, pol)) > 1e-12
    error('plane_wave: pol must be orthogonal to khat');
  end
  phase = exp(-1j * k * (khat' * geom.PointsFC));
  E = E0 * pol * phase;
  if isreal(E)
    E = complex(E);
  end
end
