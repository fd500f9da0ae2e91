function [theta, phi, w] = sphere_rule(L)
% SPHERE_RULE  Product rule on the unit sphere, exact for spherical harmonics of degree <= 2L + 1.
%   [theta, phi, w] = hybmom.sphere_rule(L): Gauss-Legendre in cos(theta) with L + 1 nodes (exact
%   for polynomials of degree 2L + 1) times 2L + 2 equally spaced phi (exact for exp(j m phi),
%   |m| <= 2L + 1); 1 x n rows of angles (radians) and weights summing to 4 pi. The squared
%   magnitude of a far field band-limited to degree L has degree 2L and is integrated exactly.
%
%   See also hybmom.radiated_power, hybmom.gain_pattern.
n = L + 1;
beta = (1:n - 1) ./ sqrt(4 * (1:n - 1).^2 - 1);
[vec, lam] = eig(diag(beta, 1) + diag(beta, -1));
[x, order] = sort(diag(lam));
wx = 2 * vec(1, order).^2;
m = 2 * L + 2;
ph = 2 * pi * (0:m - 1) / m;
[X, PH] = ndgrid(x, ph);
W = wx(:) * (2 * pi / m) * ones(1, m);
theta = acos(X(:)');
phi = PH(:)';
w = W(:)';
end
