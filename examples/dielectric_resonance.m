% First natural resonance (TM1) of a dielectric sphere, eps_r = 4, radius 5 cm: the reciprocal
% condition estimate of hybmat (flag 0) over the complex ka plane, its minimum refined by a simplex
% search, against the exact value ka = 1.1362178 + 0.6306340j (exp(+j omega t)). Prints the
% resonance for two meshes and writes out/dielectric_resonance.png.
function dielectric_resonance()
  a = 0.05;
  er = 4;
  exact = hybmom.dielectric_sphere_pole(er, 1, 'TM', 1.1 + 0.6j);
  fprintf('exact TM1 resonance of the eps_r = %g sphere: ka = %.7f%+.7fj\n', er, real(exact), imag(exact));
  re = linspace(0.95, 1.35, 6);
  im = linspace(0.45, 0.8, 5);
  for h = a * [0.4 0.28]
    t0 = tic;
    [P, T] = hybmom.dielectric_gmsh_mesh(a, h);
    [G, cst] = hybmom.dielectric_geom(P, T, er, 0);
    rc = @(z) hybmat([], G, cst, real(z) * cst.c / a, imag(z) * cst.c / a, 0);
    R = zeros(numel(im), numel(re));
    for i = 1:numel(im)
      for j = 1:numel(re)
        R(i, j) = rc(re(j) + 1j * im(i));
      end
    end
    [~, at] = min(R(:));
    [i, j] = ind2sub(size(R), at);
    z0 = [re(j) im(i)];
    opts = optimset('TolX', 1e-5, 'TolFun', 1e-9, 'MaxFunEvals', 80, 'Display', 'off');
    z = fminsearch(@(v) log(rc(v(1) + 1j * v(2))), z0, opts);
    found = z(1) + 1j * z(2);
    fprintf('%5d tetrahedra, N = %4d: ka = %.5f%+.5fj, error %.2e (%.1f s)\n', G.TetrahedraTotal, ...
           G.EdgesTotal, real(found), imag(found), abs(found - exact) / abs(exact), toc(t0));
  end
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
  title(sprintf('log10 rcond, eps_r = %g sphere, %d tets (+ exact TM1, x found)', er, G.TetrahedraTotal));
  print(fig, '-dpng', '-S800,500', fullfile('out', 'dielectric_resonance.png'));
  close(fig);
end
