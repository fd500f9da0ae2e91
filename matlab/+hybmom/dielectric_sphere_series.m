function S = dielectric_sphere_series(k, a, eps_r, tan_delta, theta, core)
% DIELECTRIC_SPHERE_SERIES  Exact (Mie) series of a dielectric sphere, or of a perfectly
% conducting sphere in a dielectric shell, under a plane wave.
%   S = hybmom.dielectric_sphere_series(k, a, eps_r, tan_delta, theta) for a sphere of radius a (m) and
%   relative permittivity eps_r (1 - j tan_delta) in free space, wavenumber k (rad/m), incident
%   wave E = x exp(-j k z) (1 V/m, time dependence exp(+j omega t)). theta (rad, the polar angle from +z, so 0 is forward) lists the
%   scattering angles of the bistatic patterns:
%     S.sigmaE  RCS in the E-plane (phi = 0), m^2
%     S.sigmaH  RCS in the H-plane (phi = 90 deg), m^2
%     S.Ftheta, S.Fphi  far field lim r exp(j k r) E in the two planes (V)
%     S.p       total polarisation, the integral of P over the sphere (C m), along x
%     S.a, S.b  the electric and magnetic series coefficients (exp(-i omega t) convention)
%   hybmom.dielectric_sphere_series(..., core) puts a perfectly conducting sphere of radius core < a at
%   the centre (S.p is then not computed).
%
%   See also hybmom.dielectric_sphere_pole, hybmom.pec_sphere_rcs.
if nargin < 6, core = 0; end
theta = theta(:).';
m = sqrt(eps_r * (1 + 1i * tan_delta)); % exp(-i omega t): eps = eps_r (1 + i tan_delta)
y = k * a;
N = ceil(y * abs(m) + 4 * (y * abs(m))^(1 / 3) + 6);
n = (1:N).';
[psiY, dpsiY] = riccati_j(n, y);
[xiY, dxiY] = riccati_h(n, y);
[psiM, dpsiM] = riccati_j(n, m * y);
if core > 0
  % The conducting core: tangential E vanishes at m k core.
  [chiM, dchiM] = riccati_y(n, m * y);
  [psiC, dpsiC] = riccati_j(n, m * k * core);
  [chiC, dchiC] = riccati_y(n, m * k * core);
  A = dpsiC ./ dchiC;
  B = psiC ./ chiC;
  ua = dpsiM - A .* dchiM;
  va = psiM - A .* chiM;
  ub = dpsiM - B .* dchiM;
  vb = psiM - B .* chiM;
else
  ua = dpsiM; va = psiM; ub = dpsiM; vb = psiM;
end
S.a = (psiY .* ua - m * dpsiY .* va) ./ (xiY .* ua - m * dxiY .* va);
S.b = (m * psiY .* ub - dpsiY .* vb) ./ (m * xiY .* ub - dxiY .* vb);
% Angular functions pi_n and tau_n by recurrence.
mu = cos(theta);
pin = zeros(N, numel(theta));
taun = zeros(N, numel(theta));
pin(1, :) = 1;
if N > 1, pin(2, :) = 3 * mu; end
for q = 3:N
  pin(q, :) = ((2 * q - 1) * mu .* pin(q - 1, :) - q * pin(q - 2, :)) / (q - 1);
end
for q = 1:N
  prev = 0;
  if q > 1, prev = pin(q - 1, :); end
  taun(q, :) = q * mu .* pin(q, :) - (q + 1) * prev;
end
w = (2 * n + 1) ./ (n .* (n + 1));
S1 = sum((w .* S.a) .* pin + (w .* S.b) .* taun, 1);
S2 = sum((w .* S.a) .* taun + (w .* S.b) .* pin, 1);
% exp(-i omega t): F = (i/k) S; exp(+j omega t) is the complex conjugate.
S.Ftheta = conj(1i * S2 / k);
S.Fphi = conj(-1i * S1 / k);
S.sigmaE = 4 * pi * abs(S2).^2 / k^2;
S.sigmaH = 4 * pi * abs(S1).^2 / k^2;
S.p = [];
if core == 0
  % Interior field: only its n = 1 electric mode has a non-zero volume integral.
  eps0 = 1 / (4e-7 * pi * 299792458^2);
  k1 = m * k;
  j1 = @(z) sqrt(pi ./ (2 * z)) .* besselj(1.5, z);
  j2 = @(z) sqrt(pi ./ (2 * z)) .* besselj(2.5, z);
  h1y = xiY(1) / y;
  d1 = m * (j1(y) * dxiY(1) - h1y * dpsiY(1)) / (m^2 * j1(m * y) * dxiY(1) - h1y * dpsiM(1));
  intN = (4 * pi / 3) * a^2 * (dpsiM(1) + k1 * a * j2(k1 * a)) / k1;
  S.p = conj(eps0 * (m^2 - 1) * 1.5 * d1 * intN);
end
end

function [f, df] = riccati_j(n, z)
f = z * sph(@besselj, n, z);
df = z * sph(@besselj, n - 1, z) - n .* sph(@besselj, n, z);
end

function [f, df] = riccati_y(n, z)
% chi_n = -z y_n(z)
f = -z * sph(@bessely, n, z);
df = -(z * sph(@bessely, n - 1, z) - n .* sph(@bessely, n, z));
end

function [f, df] = riccati_h(n, z)
hn = sph(@besselj, n, z) + 1i * sph(@bessely, n, z);
hm = sph(@besselj, n - 1, z) + 1i * sph(@bessely, n - 1, z);
f = z * hn;
df = z * hm - n .* hn;
end

function v = sph(bessel, n, z)
v = sqrt(pi / (2 * z)) * bessel(n + 0.5, z);
end
