function E = incident_field(exc, k, points)
% INCIDENT_FIELD  The field an excitation sends into space, at given points.
%   E = hybmom.incident_field(exc, k, points): exc one excitation struct (see hybmom.excitation_rhs),
%   k the wavenumber (rad/m, may be complex), points 3 x M (m). Returns the complex 3 x M field in
%   V/m. A 'plane_wave' gives amplitude * polarisation * exp(-j k direction . r) (time dependence
%   exp(+j omega t)); a 'port' drives through its gap only and sends no field (zeros).
%
%   See also hybmom.excitation_rhs.
exc = hybmom.plane_wave_defaults(exc);
switch exc.type
  case 'plane_wave'
    phase = exp(-1j * k * (exc.direction(:).' * points));
    E = (exc.amplitude * exc.polarisation(:)) * phase;
  case 'port'
    E = zeros(3, size(points, 2));
  otherwise
    error('incident_field: excitation type ''%s'' is not known', exc.type);
end
E = complex(E);
end
