function [D, G, U] = gain_pattern(geom, GEOM, cst, X, f, theta, phi, Prad, Pin)
% GAIN_PATTERN  Directivity and gain (dBi) of a hybmat solution in given directions.
%   [D, G, U] = hybmom.gain_pattern(geom, GEOM, cst, X, f, theta, phi, Prad, Pin): X one hybmat
%   solution (N x 1) at frequency f (Hz), (theta, phi) directions in radians, Prad the radiated
%   power (hybmom.radiated_power) and Pin the power the ports take in (hybmom.port_solve, W).
%   U = |F|^2 / (2 eta) is the radiation intensity (W/sr), D = 10 log10(4 pi U / Prad) and
%   G = 10 log10(4 pi U / Pin) in dBi; G = D + 10 log10(Prad / Pin), the radiation efficiency.
%
%   See also hybmat, hybmom.radiated_power, hybmom.port_solve.
[Fth, Fph] = hybmom.dielectric_total_far_field(geom, GEOM, cst, X, f, theta, phi, 'rule');
U = (abs(Fth).^2 + abs(Fph).^2) / (2 * sqrt(cst.mu / cst.epsilon));
D = 10 * log10(4 * pi * U / Prad);
G = 10 * log10(4 * pi * U / Pin);
end
