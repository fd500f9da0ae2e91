function [Prad, pat] = radiated_power(geom, GEOM, cst, X, f, L)
% RADIATED_POWER  Power radiated by a hybmat solution, from its far field over the whole sphere.
%   [Prad, pat] = hybmom.radiated_power(geom, GEOM, cst, X, f): X (N x K) hybmat solutions of
%   the metal mesh geom (or []) and the body GEOM (or []) at frequency f (Hz); Prad (1 x K, W)
%   = 1/(2 eta) * integral of |F|^2 over the directions, F = lim r exp(j k r) E
%   (hybmom.dielectric_total_far_field; the metal part with the triangles' quadrature rule).
%   The far field of sources within a radius a of their centre is band-limited: its spherical
%   harmonics beyond degree L = ka + 1.8 d^(2/3) (ka)^(1/3) (d = 10 digits) are below 1e-10 of
%   it, so |F|^2 is of degree 2L and hybmom.sphere_rule(L) integrates it exactly to that level.
%   A sixth argument L overrides the degree (at least 4 is used). pat holds the rule (theta,
%   phi, w), L, eta, and the field on it (Fth, Fph: n x K).
%
%   See also hybmat, hybmom.dielectric_total_far_field, hybmom.sphere_rule.
k = 2 * pi * f / cst.c;
eta = sqrt(cst.mu / cst.epsilon);
if nargin < 6 || isempty(L)
  pts = zeros(3, 0);
  if ~isempty(geom), pts = [pts, geom.PointsFC]; end
  if ~isempty(GEOM), pts = [pts, GEOM.CenterT]; end
  a = max(sqrt(sum((pts - mean(pts, 2)).^2, 1))) * 1.05;
  ka = k * a;
  L = ceil(ka + 1.8 * 10^(2 / 3) * ka^(1 / 3));
end
L = max(L, 4);
[theta, phi, w] = hybmom.sphere_rule(L);
K = size(X, 2);
pat = struct('theta', theta, 'phi', phi, 'w', w, 'L', L, 'eta', eta, ...
             'Fth', zeros(numel(w), K), 'Fph', zeros(numel(w), K));
Prad = zeros(1, K);
for q = 1:K
  [Fth, Fph] = hybmom.dielectric_total_far_field(geom, GEOM, cst, X(:, q), f, theta, phi, 'rule');
  pat.Fth(:, q) = Fth(:);
  pat.Fph(:, q) = Fph(:);
  Prad(q) = w * (abs(Fth(:)).^2 + abs(Fph(:)).^2) / (2 * eta);
end
end
