function [ka, label] = pec_sphere_resonances(nmax)
% PEC_SPHERE_RESONANCES  Analytic natural resonances of a perfectly conducting sphere.
%   [ka, label] = hybmom.pec_sphere_resonances(nmax): the exterior natural resonances of a perfectly
%   conducting sphere of radius a, as complex ka, for time dependence exp(+j omega t) (decaying
%   modes have Im ka > 0): the zeros of the outgoing spherical Hankel function h_n^(2)(ka) (TE_n)
%   and of the derivative of x h_n^(2)(x) (TM_n), for n = 1..nmax and Re ka >= 0. They are the roots
%   of polynomials: x h_n^(2)(x) = j^(n+1) exp(-j x) q(1/x), q(y) = sum_k (n+k)!/(k!(n-k)!) (y/2j)^k.
%
%   See also hybmom.pec_sphere_rcs, hybmat.
  ka = [];
  label = {};
  for n = 1:nmax
    k = 0:n;
    c = factorial(n + k) ./ (factorial(k) .* factorial(n - k)) .* (1 / (2j)).^k;
    % TE: h_n = 0  <=>  q(y) = 0, y = 1/x (roots() wants descending powers).
    te = 1 ./ roots(fliplr(c));
    % TM: d/dx [exp(-jx) q(1/x)] = 0  <=>  p(y) = -j q(y) - y^2 q'(y) = 0.
    p = zeros(1, n + 2);
    p(1:n + 1) = -1j * c;
    p(3:n + 2) = p(3:n + 2) - (1:n) .* c(2:end);
    y = roots(fliplr(p));
    y = y(abs(y) > 1e-12);
    tm = 1 ./ y;
    for z = te(:).'
      if real(z) >= -1e-9
        ka(end + 1) = z;
        label{end + 1} = sprintf('TE%d', n);
      end
    end
    for z = tm(:).'
      if real(z) >= -1e-9
        ka(end + 1) = z;
        label{end + 1} = sprintf('TM%d', n);
      end
    end
  end
  ka = ka(:);
  label = label(:);
end
