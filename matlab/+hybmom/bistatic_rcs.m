function sigma = bistatic_rcs(Fth, Fph, E0)
% BISTATIC_RCS  Radar cross section of a far-field pattern.
%   sigma = hybmom.bistatic_rcs(Fth, Fph, E0): the radar cross section 4 pi |F|^2 / |E0|^2 (m^2) of the
%   far-field pattern F (from hybmom.far_field) under an incident plane wave of amplitude E0 (V/m).
%
%   See also hybmom.far_field, hybmom.pec_sphere_rcs.
  if nargin < 3
    E0 = 1;
  end
  sigma = 4 * pi * (abs(Fth).^2 + abs(Fph).^2) / abs(E0)^2;
end
