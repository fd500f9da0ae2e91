function exc = incoming_wave(theta, phi, pol, amplitude)
% INCOMING_WAVE  Plane waves arriving from given directions, as excitation structs.
%   exc = hybmom.incoming_wave(theta, phi, pol): 1 x n struct array of 'plane_wave' excitations
%   coming from the directions (theta, phi) (radians, vectors of equal length or a scalar with a
%   vector), that is travelling along -rhat(theta, phi), polarised along the theta unit vector
%   (pol 'theta') or the phi unit vector (pol 'phi') of that direction. A radar at (theta, phi)
%   sees the back-scatter of this wave in the direction (theta, phi).
%   exc = hybmom.incoming_wave(theta, phi, pol, amplitude) sets the amplitude (V/m, default 1).
%
%   See also hybmom.rcs_sweep, hybmom.solve.
if nargin < 4
  amplitude = 1;
end
[rhat, that, phat] = hybmom.far_field_directions(theta, phi);
switch pol
  case 'theta'
    e = that;
  case 'phi'
    e = phat;
  otherwise
    error('incoming_wave: pol is ''theta'' or ''phi''');
end
n = size(rhat, 2);
exc = struct('type', repmat({'plane_wave'}, 1, n), 'direction', num2cell(-rhat, 1), ...
             'polarisation', num2cell(e, 1), 'amplitude', amplitude);
end
