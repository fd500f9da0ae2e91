% example_resonances(outdir, quick): natural resonances of a perfectly conducting sphere (radius
% 0.3 m, 320 triangles, grid step 0.05 in ka) as the complex ka at which the moment matrix is
% nearly singular, found by hybmom.find_resonances in the rectangle Re ka = -0.25 .. 2.2,
% Im ka = 0.1 .. 1.65 (the purely damped modes on the imaginary axis lie inside it), once with the
% cubic series that replaces the attenuation exp(k_im R) in the kernels and once with the exact
% factor (cst.ExactAttenuation).
% The found positions are listed next to the analytic exterior resonances (zeros of h_n^(2) for
% TE_n, of [x h_n^(2)(x)]' for TM_n; exp(+j omega t), Im ka > 0 decays) and both maps are plotted
% side by side (outdir/sphere_resonances.png; the two results of hybmom.find_resonances in
% sphere_resonances.mat). quick (default: quick_form(), the environment variable HYBMOM_QUICK
% set and not 0) takes the 80-triangle sphere on a coarse grid (step 0.1): the dips
% are narrower than a grid step, so a coarser grid misses them.
%
% Across the body (diameter 2a) the cubic series is low by about (2 a Im k)^4 / 24: 1 % at
% 2 a Im k = 0.8. TM1 (0.866+0.5j, 2 a Im k = 1.0) and TM2 (1.807+0.702j, 1.4) are moved a little
% by it; the strongly damped TE1 (ka = j), the TM2 twin (1.596j) and TE2 (0.866+1.5j) a lot.
function found = example_resonances(outdir, quick)
  if nargin < 1
    outdir = 'out';
  end
  if nargin < 2
    quick = quick_form();
  end
  cst = hybmom.phys_const();
  a = 0.3;
  level = 2;
  step = 0.05;
  if quick
    level = 1;
    step = 0.1;
  end
  [P, t] = hybmom.sphere_mesh(a, level);
  geom = hybmom.build_geom(P, t);
  toF = @(ka) ka * cst.c / (2 * pi * a);
  toKa = @(f) f * 2 * pi * a / cst.c;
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
  exact = snap(exact(inside));
  label = label(inside);
  twin = abs(real(exact)) < 1e-9 & strncmp(label, 'TM', 2);   % the purely damped partner of TM_n
  label(twin) = strcat(label(twin), ' twin');
  fprintf(['natural resonances, %d triangles: grid %d x %d of complex ka (step %.2g), ', ...
           '%d + %d hybmat calls, %.0f s\n'], geom.TrianglesTotal, steps, step, ...
          res{1}.evaluations, res{2}.evaluations, toc(t0));
  fprintf('%-8s %-17s', 'mode', 'analytic ka');
  for s = 1:panels
    fprintf(' | %-17s %7s %6s', ['found, ' strtok(names{s})], '|error|', 'log rc');
  end
  fprintf(' | 2a Im k\n');
  for q = 1:numel(exact)
    fprintf('%-8s %7.4f%+8.4fj ', label{q}, real(exact(q)), imag(exact(q)));
    for s = 1:panels
      z = snap(toKa(res{s}.f));
      [d, p] = min(abs(z - exact(q)));
      if isempty(d) || d > 0.25
        fprintf(' | %-17s %7s %6s', 'no dip', '', '');
      else
        fprintf(' | %7.4f%+8.4fj  %7.4f %6.2f', real(z(p)), imag(z(p)), d, res{s}.log10rcond(p));
      end
    end
    fprintf(' | %.2f\n', 2 * imag(exact(q)));
  end
  for s = 1:panels
    z = snap(toKa(res{s}.f));
    for q = 1:numel(z)
      if min(abs(exact - z(q))) > 0.25
        fprintf('%s: other minimum at %.4f%+.4fj (log10 rcond %.2f, dip %.2f decades)\n', ...
               strtok(names{s}), real(z(q)), imag(z(q)), res{s}.log10rcond(q), res{s}.depth(q));
      end
    end
  end
  found = snap(toKa(res{panels}.f));

  h = offscreen_figure(620 * panels, 540);
  isTM = strncmp(label, 'TM', 2);
  for s = 1:panels
    % Each panel leaves room at its right for the colour bar and below for the legend.
    ax = axes('position', [0.07 + (s - 1) / panels, 0.2, 0.66 / panels, 0.72]);
    imagesc(toKa(res{s}.re), toKa(res{s}.im), res{s}.map);
    set(ax, 'ydir', 'normal');
    caxis([-6 -1]);
    cb = colorbar('eastoutside');
    ylabel(cb, 'log_{10} rcond (scaled moment matrix)');
    hold on;
    z = snap(toKa(res{s}.f));
    plot(real(exact(isTM)), imag(exact(isTM)), 'ro', 'markersize', 11, 'linewidth', 2);
    plot(real(exact(~isTM)), imag(exact(~isTM)), 'ms', 'markersize', 11, 'linewidth', 2);
    plot(real(z), imag(z), 'k+', 'markersize', 11, 'linewidth', 2);
    for q = 1:numel(exact)
      dy = 0.06 - 0.13 * (imag(exact(q)) > 1.5);
      text(real(exact(q)) + 0.06, imag(exact(q)) + dy, label{q}, 'color', 'w', 'fontsize', 11);
    end
    hold off;
    axis([lim(1) lim(2) lim(3) lim(4)]);
    xlabel('Re ka');
    ylabel('Im ka');
    title(names{s});
  end
  % The key, in a strip of its own below the maps (a legend inside would hide part of a map).
  axes('position', [0.07 0.02 0.86 0.08]);
  keys = {'ro', 'analytic TM_n'; 'ms', 'analytic TE_n'; 'k+', 'found: refined minimum of rcond'};
  hold on;
  for q = 1:3
    plot(0.03 + 0.3 * (q - 1), 0.5, keys{q, 1}, 'markersize', 11, 'linewidth', 2);
    text(0.05 + 0.3 * (q - 1), 0.5, keys{q, 2}, 'fontsize', 12);
  end
  hold off;
  axis([0 1 0 1]);
  axis off;
  print(h, '-dpng', '-r80', fullfile(outdir, 'sphere_resonances.png'));
  save('-v7', fullfile(outdir, 'sphere_resonances.mat'), 'res', 'names');
  close(h);
end

% Real parts below the printed digits (5e-5) are the imaginary axis: shown as 0, not -0.0000.
function z = snap(z)
  re = real(z);
  re(abs(re) < 5e-5) = 0;
  z = complex(re, imag(z));
end
