function [sE, sH, sBack, sExt] = pec_sphere_rcs(ka, theta, a)
% PEC_SPHERE_RCS  Exact series radar cross sections of a perfectly conducting sphere.
%   [sE, sH, sBack, sExt] = hybmom.pec_sphere_rcs(ka, theta, a): the exact (series) radar cross section of a
%   perfectly conducting sphere of radius a under a plane wave, in m^2 (or in units of pi a^2 when
%   a is omitted). theta (radians) is the polar angle from +z, as everywhere in the toolkit: the
%   wave travels along +z with E along x (hybmom.plane_wave(geom, k, [0 0 1], [1 0 0])), so
%   theta = 0 is forward and pi back. sE is the RCS in the E-plane (xz, phi = 0: the plane of the
%   incident E and the propagation direction), sH in the H-plane (yz, phi = pi/2), the patterns
%   that hybmom.far_field gives at (theta, 0) and (theta, pi/2); sBack the back-scatter RCS and
%   sExt the extinction cross
%   section (equal to the total scattering cross section of a lossless body). ka may be a vector when theta is a
%   scalar (and then sE, sH have one entry per ka). The series is summed to
%   n = ka + 4 ka^(1/3) + 10 terms.
%
%   See also hybmom.bistatic_rcs, hybmom.pec_sphere_resonances.
  if nargin < 3
    a = [];
  end
  sE = zeros(numel(ka), numel(theta));
  sH = sE;
  sBack = zeros(numel(ka), 1);
  sExt = sBack;
  mu = cos(theta(:)');
  for q = 1:numel(ka)
    x = ka(q);
    nmax = ceil(x + 4 * x^(1/3) + 10);
    n = (1:nmax)';
    [an, bn] = coefficients(x, n);
    % Angular functions pi_n, tau_n by the upward recurrence.
    pin = zeros(nmax, numel(mu));
    taun = pin;
    p0 = zeros(size(mu));
    p1 = ones(size(mu));
    for k = 1:nmax
      if k > 1
        p2 = ((2 * k - 1) / (k - 1)) * mu .* p1 - (k / (k - 1)) * p0;
        p0 = p1;
        p1 = p2;
      end
      pin(k, :) = p1;
      taun(k, :) = k * mu .* p1 - (k + 1) * p0;
    end
    c = (2 * n + 1) ./ (n .* (n + 1));
    S1 = sum((c .* an) .* pin + (c .* bn) .* taun, 1);
    S2 = sum((c .* an) .* taun + (c .* bn) .* pin, 1);
    % sigma = (4 pi / k^2) |S|^2 = 4 pi a^2 |S|^2 / (ka)^2, that is 4 |S|^2 / x^2 times pi a^2.
    sE(q, :) = 4 * abs(S2).^2 / x^2;
    sH(q, :) = 4 * abs(S1).^2 / x^2;
    sBack(q) = abs(sum((2 * n + 1) .* (-1).^n .* (an - bn)))^2 / x^2;
    sExt(q) = 2 / x^2 * sum((2 * n + 1) .* real(an + bn));
  end
  if ~isempty(a)
    sE = sE * pi * a^2;
    sH = sH * pi * a^2;
    sBack = sBack * pi * a^2;
    sExt = sExt * pi * a^2;
  end
end

% Scattering coefficients of the perfectly conducting sphere: a_n from the tangential electric
% field of the TM waves ([x j_n]' / [x h_n]'), b_n of the TE waves (j_n / h_n).
function [an, bn] = coefficients(x, n)
  jn = sqrt(pi / (2 * x)) * besselj(n + 0.5, x);
  yn = sqrt(pi / (2 * x)) * bessely(n + 0.5, x);
  jm = sqrt(pi / (2 * x)) * besselj(n - 0.5, x);
  ym = sqrt(pi / (2 * x)) * bessely(n - 0.5, x);
  hn = jn + 1j * yn;
  hm = jm + 1j * ym;
  an = (x * jm - n .* jn) ./ (x * hm - n .* hn);
  bn = jn ./ hn;
end
