function x = dielectric_sphere_pole(eps_r, n, kind, x0)
% DIELECTRIC_SPHERE_POLE  Natural resonance of a dielectric sphere from its exact series.
%   x = hybmom.dielectric_sphere_pole(eps_r, n, kind, x0) is the complex ka (exp(+j omega t), so
%   Im x > 0 for a decaying resonance) at which the denominator of the series coefficient of
%   order n vanishes: kind 'TM' (electric, a_n) or 'TE' (magnetic, b_n), found by the secant
%   method from the guess x0.
%
%   See also hybmom.dielectric_sphere_series, hybmom.pec_sphere_resonances.
m = sqrt(eps_r);
% The series is written for exp(-i omega t): search w = conj(x), where it is analytic.
f = @(w) denominator(n, w, m, kind);
x0 = conj(x0);
x1 = x0 * (1 + 1e-3);
f0 = f(x0);
f1 = f(x1);
for it = 1:100
  x2 = x1 - f1 * (x1 - x0) / (f1 - f0);
  x0 = x1; f0 = f1;
  x1 = x2; f1 = f(x1);
  if abs(x1 - x0) < 1e-14 * abs(x1), break; end
end
x = conj(x1);
end

function d = denominator(n, y, m, kind)
sj = @(q, z) sqrt(pi / (2 * z)) * besselj(q + 0.5, z);
sh = @(q, z) sj(q, z) + 1i * sqrt(pi / (2 * z)) * bessely(q + 0.5, z);
psiM = m * y * sj(n, m * y);
dpsiM = m * y * sj(n - 1, m * y) - n * sj(n, m * y);
xi = y * sh(n, y);
dxi = y * sh(n - 1, y) - n * sh(n, y);
if strcmpi(kind, 'TM')
  d = xi * dpsiM - m * dxi * psiM;
else
  d = m * xi * dpsiM - dxi * psiM;
end
end
