% [ka, converged] = resonance_zero(response, ka0): the natural resonance nearest ka0, as the zero of
% 1 / response(ka), where response is a scalar that has a pole there (a plane wave's projection on
% its own induced solution, say, which stays finite as ka -> 0). Newton's method in the plane
% (Re ka, Im ka) with a forward-difference Jacobian, so that it converges also where the matrix
% is not analytic in ka (the cubic attenuation series); steps of at most 0.1 keep it near ka0.
% Stops when a step is below 1e-9 |ka| (converged) or after 25 steps.
function [ka, converged] = resonance_zero(response, ka0)
  f = @(z) 1 / response(z);
  ka = ka0;
  converged = false;
  for it = 1:25
    h = 1e-6 * abs(ka);
    f0 = f(ka);
    dRe = (f(ka + h) - f0) / h;
    dIm = (f(ka + 1j * h) - f0) / h;
    step = -[real(dRe) real(dIm); imag(dRe) imag(dIm)] \ [real(f0); imag(f0)];
    dz = step(1) + 1j * step(2);
    dz = dz * min(1, 0.1 / abs(dz));
    ka = ka + dz;
    if abs(dz) < 1e-9 * abs(ka)
      converged = true;
      return;
    end
  end
end
