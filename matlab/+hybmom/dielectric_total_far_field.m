function [Fth, Fph] = dielectric_total_far_field(geom, GEOM, cst, X, f, theta, phi)
% DIELECTRIC_TOTAL_FAR_FIELD  Far-field pattern of a metal-dielectric hybmat solution.
%   [Fth, Fph] = hybmom.dielectric_total_far_field(geom, GEOM, cst, X, f, theta, phi): the sum of the
%   body's field (hybmom.dielectric_far_field) and, when geom is not empty, the metal's (hybmom.far_field with
%   the current I = j omega X_metal), lim r exp(j k r) E in volts.
%
%   See also hybmom.dielectric_far_field, hybmom.far_field.
nm = 0;
if ~isempty(geom), nm = geom.EdgesTotal; end
[Fth, Fph] = hybmom.dielectric_far_field(GEOM, cst, X(nm + 1:end), f, theta, phi);
if nm > 0
  [mth, mph] = hybmom.far_field(cst, geom, 1j * 2 * pi * f * X(1:nm), f, theta, phi);
  Fth = Fth + mth;
  Fph = Fph + mph;
end
end
