% example_resonances(outdir, quick): natural resonances of a perfectly conducting sphere (radius
% 0.3 m, 320 triangles) as the complex ka at which the moment matrix is nearly singular, found by
% hybmom.find_resonances in the rectangle Re ka = -0.25 .. 2.2, Im ka = 0.1 .. 1.65 (the purely
% damped modes on the imaginary axis lie inside it), once with the cubic series that replaces the
% attenuation exp(k_im R) in the kernels and once with the exact factor (cst.ExactAttenuation).
% The found positions are listed next to the analytic exterior resonances (zeros of h_n^(2) for
% TE_n, of [x h_n^(2)(x)]' for TM_n; exp(+j omega t), Im ka > 0 decays) and both maps are plotted
% side by side (outdir/sphere_resonances.png). quick (default: the environment variable
% HYBMOM_QUICK set and not 0) takes a coarse grid, 0.15 in ka instead of 0.1.
%
% Across the body (diameter 2a) the cubic series is low by about (2 a Im k)^4 / 24: 1 % at
% 2 a Im k = 0.8. TM1 (0.866+0.5j, 2 a Im k = 1.0) and TM2 (1.807+0.702j, 1.4) are moved a little
% by it; the strongly damped TE1 (ka = j), the TM2 twin (1.596j) and TE2 (0.866+1.5j) a lot.
function found = example_resonances(outdir, quick)
  if nargin < 1
    outdir = 'out';
  end
  if nargin < 2
    quick = ~isempty(getenv('HYBMOM_QUICK')) && ~strcmp(getenv('HYBMOM_QUICK'), '0');
  end
  cst = hybmom.phys_const();
  a = 0.3;
  [P, t] = hybmom.sphere_mesh(a, 2);
  geom = hybmom.build_geom(P, t);
  toF = @(ka) ka * cst.c / (2 * pi * a);
  toKa = @(f) f * 2 * pi * a / cst.c;
  step = 0.1;
  if quick
    step = 0.15;
  end
  lim = [-0.25 2.2 0.1 1.65];
  steps = round([lim(2) - lim(1), lim(4) - lim(3)] / step) + 1;
  names = {'cubic series of exp(k_{im} R)', 'exact exp(k_{im} R)'};
  t0 = tic;
  res = cell(1, 2);
  warning('off', 'hybmom:attenuationSeries');   % the table below says which modes are moved
  for s = 1:2
    c = cst;
    c.ExactAttenuation = s == 2;
    res{s} = hybmom.find_resonances(geom, [], c, toF(lim), 'Steps', steps);
  end
  panels = 2;
  if ~res{2}.exact
    panels = 1;   % this hybmat ignores cst.ExactAttenuation: the two maps are the same
  end
  [exact, label] = hybmom.pec_sphere_resonances(3);
  inside = real(exact) >= lim(1) & real(exact) <= lim(2) & imag(exact) >= lim(3) & imag(exact) <= lim(4);
  exact = exact(inside);
  label = label(inside);
  fprintf(['natural resonances, %d triangles: grid %d x %d of complex ka (step %.2g), ', ...
           '%d + %d hybmat calls, %.0f s\n'], geom.TrianglesTotal, steps, step, ...
          res{1}.evaluations, res{2}.evaluations, toc(t0));
  fprintf('%-6s %-17s', 'mode', 'analytic ka');
  for s = 1:panels
    fprintf(' | %-17s %7s %6s', ['found, ' strtok(names{s})], '|error|', 'log rc');
  end
  fprintf(' | 2a Im k\n');
  for q = 1:numel(exact)
    fprintf('%-6s %7.4f%+8.4fj ', label{q}, real(exact(q)), imag(exact(q)));
    for s = 1:panels
      z = toKa(res{s}.f);
      [d, p] = min(abs(z - exact(q)));
      if isempty(d) || d > 0.15
        fprintf(' | %-17s %7s %6s', 'no dip', '', '');
      else
        fprintf(' | %7.4f%+8.4fj  %7.4f %6.2f', real(z(p)), imag(z(p)), d, res{s}.log10rcond(p));
      end
    end
    fprintf(' | %.2f\n', 2 * imag(exact(q)));
  end
  for s = 1:panels
    z = toKa(res{s}.f);
    for q = 1:numel(z)
      if min(abs(exact - z(q))) > 0.15
        fprintf('%s: other minimum at %.4f%+.4fj (log10 rcond %.2f, dip %.2f decades)\n', ...
               strtok(names{s}), real(z(q)), imag(z(q)), res{s}.log10rcond(q), res{s}.depth(q));
      end
    end
  end
  found = toKa(res{panels}.f);

  h = offscreen_figure(560 * panels + 80, 520);
  isTM = strncmp(label, 'TM', 2);
  for s = 1:panels
    ax = subplot(1, panels, s);
    imagesc(toKa(res{s}.re), toKa(res{s}.im), res{s}.map);
    set(ax, 'ydir', 'normal');
    caxis([-6 -1]);
    cb = colorbar;
    ylabel(cb, 'log_{10} rcond');
    hold on;
    z = toKa(res{s}.f);
    h1 = plot(real(exact(isTM)), imag(exact(isTM)), 'wo', 'markersize', 11, 'linewidth', 2);
    h2 = plot(real(exact(~isTM)), imag(exact(~isTM)), 'ws', 'markersize', 11, 'linewidth', 2);
    h3 = plot(real(z), imag(z), 'k+', 'markersize', 12, 'linewidth', 2);
    for q = 1:numel(exact)
      text(real(exact(q)) + 0.06, imag(exact(q)) + 0.05, label{q}, 'color', 'w', 'fontsize', 11);
    end
    hold off;
    axis([lim(1) lim(2) lim(3) lim(4)]);
    xlabel('Re ka');
    ylabel('Im ka');
    title(names{s});
    legend([h1 h2 h3], {'analytic TM_n', 'analytic TE_n', 'found (refined minimum)'}, ...
           'location', 'northeast', 'textcolor', 'k');
  end
  print(h, '-dpng', '-r80', fullfile(outdir, 'sphere_resonances.png'));
  close(h);
end
