function [Fth, Fph] = dielectric_far_field(GEOM, cst, X, f, theta, phi)
% DIELECTRIC_FAR_FIELD  Far-field pattern of the polarisation of a dielectric body.
%   [Fth, Fph] = hybmom.dielectric_far_field(GEOM, cst, X, f, theta, phi): X the dielectric unknowns of a
%   hybmat solution at frequency f (Hz); F = lim r exp(j k r) E, split into theta and phi
%   components, for the directions (theta, phi) (radians). The current is J = j omega P, so
%   F = k^2/(4 pi eps0) [sum_t P_t int_t exp(j k rhat.r') dV']_transverse, the integral by the
%   tetrahedron rule of GEOM. Add the metal part (hybmom.far_field with I = j omega X_metal) for mixed
%   structures.
%
%   See also hybmom.dielectric_total_far_field, hybmom.far_field.
[~, Pol] = hybmom.dielectric_fields(GEOM, cst, X);
[rhat, that, phat] = hybmom.far_field_directions(theta, phi);
k = 2 * pi * f / cst.c;
nt = GEOM.TetrahedraTotal;
pts = reshape(GEOM.PointsT, 3, []);              % 3 x (OrderT nt)
w = repmat(GEOM.WT(:), nt, 1) .* kron(GEOM.VolumeT(:), ones(GEOM.OrderT, 1));
phase = exp(1j * k * (rhat' * pts)) .* w.';      % n x (OrderT nt)
PolAtPoints = kron(Pol, ones(1, GEOM.OrderT));   % 3 x (OrderT nt)
M = (PolAtPoints * phase.').';                   % n x 3: sum of P exp(j k rhat.r') dV
M = M.';
c = k^2 / (4 * pi * cst.epsilon);
Fth = c * sum(M .* that, 1);
Fph = c * sum(M .* phat, 1);
end
