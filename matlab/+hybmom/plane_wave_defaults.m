function exc = plane_wave_defaults(exc)
% PLANE_WAVE_DEFAULTS  A plane-wave excitation with its defaults filled in and its vectors checked.
%   exc = hybmom.plane_wave_defaults(exc): for exc.type 'plane_wave', direction (unit vector of
%   propagation, default [0 0 1]), polarisation (unit vector of E, complex for an elliptic wave,
%   default x for a wave along z, else the theta unit vector of the direction) and amplitude (V/m,
%   default 1). The direction and polarisation are normalised; a polarisation with a component
%   along the direction is an error. Other types are returned unchanged.
%
%   See also hybmom.plane_wave, hybmom.solve.
if ~isstruct(exc) || ~isfield(exc, 'type') || ~ischar(exc.type)
  error('excitation: each excitation is a struct with a text field ''type''');
end
if ~strcmp(exc.type, 'plane_wave')
  return;
end
if ~isfield(exc, 'direction') || isempty(exc.direction)
  exc.direction = [0 0 1];
end
d = exc.direction(:);
if numel(d) ~= 3 || ~isreal(d) || any(~isfinite(d)) || norm(d) == 0
  error('excitation: plane_wave direction must be a real non-zero 3-vector');
end
d = d / norm(d);
if ~isfield(exc, 'polarisation') || isempty(exc.polarisation)
  if abs(d(3)) > 1 - 1e-12
    p = [1; 0; 0];
  else
    th = acos(d(3));
    ph = atan2(d(2), d(1));
    p = [cos(th) * cos(ph); cos(th) * sin(ph); -sin(th)];
  end
else
  p = exc.polarisation(:);
end
if numel(p) ~= 3 || any(~isfinite(p)) || norm(p) == 0
  error('excitation: plane_wave polarisation must be a finite non-zero 3-vector');
end
p = p / norm(p);
if abs(d.' * p) > 1e-9
  error('excitation: plane_wave polarisation must be orthogonal to its direction');
end
if ~isfield(exc, 'amplitude') || isempty(exc.amplitude)
  exc.amplitude = 1;
end
if ~isscalar(exc.amplitude) || ~isfinite(exc.amplitude)
  error('excitation: plane_wave amplitude must be a finite scalar');
end
exc.direction = d.';
exc.polarisation = p.';
end
