function [Fth, Fph] = dielectric_total_far_field(geom, GEOM, cst, X, f, theta, phi, how)
% DIELECTRIC_TOTAL_FAR_FIELD  Far-field pattern of a metal, dielectric or mixed hybmat solution.
%   [Fth, Fph] = hybmom.dielectric_total_far_field(geom, GEOM, cst, X, f, theta, phi): the sum of the
%   body's field (hybmom.dielectric_far_field, when GEOM is not empty) and the metal's
%   (hybmom.far_field with the current I = j omega X_metal, when geom is not empty), lim r exp(j k r) E
%   in volts, for one solution X (a column, metal rows first). 1 x n each.
%   hybmom.dielectric_total_far_field(..., how) passes how to hybmom.far_field (default: far_field's
%   own, the rule of the excitation).
%
%   See also hybmom.dielectric_far_field, hybmom.far_field.
if nargin < 8, how = {}; else, how = {how}; end % far_field's own default when not given
[nm, nd] = hybmom.unknown_counts(geom, GEOM);
n = max(numel(theta), numel(phi));
Fth = zeros(1, n);
Fph = zeros(1, n);
if nd > 0
  [Fth, Fph] = hybmom.dielectric_far_field(GEOM, cst, X(nm + 1:nm + nd), f, theta, phi);
end
if nm > 0
  [mth, mph] = hybmom.far_field(cst, geom, 1j * 2 * pi * f * X(1:nm), f, theta, phi, how{:});
  Fth = Fth + mth;
  Fph = Fph + mph;
end
end
