% First natural resonance (TM1) of a dielectric sphere, eps_r = 4, radius 5 cm: the reciprocal
% condition estimate of hybmat (flag 0) over the complex ka plane, its minimum refined by a simplex
% search, against the exact value ka = 1.1362178 + 0.6306340j (exp(+j omega t)).
% hybmat runs with const.ExactAttenuation = true: off the real axis the default cubic series of
% exp(k_im R) moves the resonance by 8e-3 of |ka| on every mesh (k_im R reaches 1.26 across the
% sphere), so that its error stays near 8e-3 as the mesh is refined while the error with the
% exponential falls (9.5e-3 and 6.0e-3 at 673 and 1,249 tetrahedra; the example prints both). The
% meshes hold the sphere's volume, so the errors against the nominal sphere and against the
% sphere of the meshed volume agree (both are printed).
% Writes out/dielectric_resonance.png.
function dielectric_resonance()
  a = 0.05;
  er = 4;
  exact = hybmom.dielectric_sphere_pole(er, 1, 'TM', 1.1 + 0.6j);
  fprintf('exact TM1 resonance of the eps_r = %g sphere: ka = %.7f%+.7fj\n', er, real(exact), imag(exact));
  fprintf('%5s %5s | %-21s %8s %8s | %-21s %8s\n', 'tets', 'N', 'exp(k_im R): ka', 'nominal', ...
          'volume', 'cubic series: ka', 'nominal');
  re = linspace(0.95, 1.35, 6);
  im = linspace(0.45, 0.8, 5);
  opts = optimset('TolX', 1e-5, 'TolFun', 1e-9, 'MaxFunEvals', 80, 'Display', 'off');
  for h = a * [0.4 0.28]
    t0 = tic;
    [P, T, ~, info] = hybmom.dielectric_gmsh_mesh(a, h);
    % The exact resonance of the sphere that holds the meshed volume, in units of the nominal a.
    av = (3 * info.Volume / (4 * pi))^(1 / 3);
    exactVolume = exact * a / av;
    [G, cst] = hybmom.dielectric_geom(P, T, er, 0);
    cst.ExactAttenuation = true;
    rc = @(z, c) hybmat([], G, c, real(z) * c.c / a, imag(z) * c.c / a, 0);
    R = zeros(numel(im), numel(re));
    for i = 1:numel(im)
      for j = 1:numel(re)
        R(i, j) = rc(re(j) + 1j * im(i), cst);
      end
    end
    [~, at] = min(R(:));
    [i, j] = ind2sub(size(R), at);
    z0 = [re(j) im(i)];
    z = fminsearch(@(v) log(rc(v(1) + 1j * v(2), cst)), z0, opts);
    found = z(1) + 1j * z(2);
    cubic = cst;
    cubic.ExactAttenuation = false;
    z = fminsearch(@(v) log(rc(v(1) + 1j * v(2), cubic)), z0, opts);
    foundCubic = z(1) + 1j * z(2);
    fprintf('%5d %5d | %.5f%+.5fj %8.2e %8.2e | %.5f%+.5fj %8.2e  (%.1f s)\n', G.TetrahedraTotal, ...
            G.EdgesTotal, real(found), imag(found), abs(found - exact) / abs(exact), ...
            abs(found - exactVolume) / abs(exactVolume), real(foundCubic), imag(foundCubic), ...
            abs(foundCubic - exact) / abs(exact), toc(t0));
  end
  fprintf(['(relative errors against the nominal sphere and against the sphere of the meshed ', ...
           'volume; the rcond map and the first ka use exp(k_im R))\n']);
  if ~exist('out', 'dir'), mkdir('out'); end
  warning('off', 'all');
  fig = figure('visible', 'off');
  set(fig, 'defaultaxesfontsize', 9, 'defaulttextfontsize', 9);
  contourf(re, im, log10(R), 20);
  colorbar();
  hold on;
  plot(real(exact), imag(exact), 'w+', 'markersize', 12, real(found), imag(found), 'kx', 'markersize', 12);
  xlabel('Re ka');
  ylabel('Im ka');
  title(sprintf('log10 rcond, eps_r = %g sphere, %d tets, exact attenuation (+ exact TM1, x found)', ...
                er, G.TetrahedraTotal));
  print(fig, '-dpng', '-S800,500', fullfile('out', 'dielectric_resonance.png'));
  close(fig);
end
