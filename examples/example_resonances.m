% example_resonances(outdir): natural resonances of a perfectly conducting sphere (radius 0.3 m,
% 320 triangles) as the complex ka at which the moment matrix is nearly singular. The reciprocal
% condition estimate of hybmat (flag 0) is mapped over a grid of complex ka; each local minimum of
% the grid is refined by a local search on log10(rcond) (the dips are far narrower than the grid);
% the refined positions are listed next to the analytic exterior resonances (zeros of h_n^(2) for
% TE_n, of [x h_n^(2)(x)]' for TM_n; exp(+j omega t), Im ka > 0 decays) and plotted
% (outdir/sphere_resonances.png).
%
% hybmat replaces the attenuation exp(k_im R) of the complex wavenumber by its cubic series; across
% a body of diameter 2a that is accurate only while 2 a Im(k) stays well below 1. TM1 (0.866+0.5j)
% and TM2 (1.807+0.702j) are therefore the fair comparison; strongly damped modes such as TE1
% (ka = j) and TE2 (0.866+1.5j) are moved by the series and are not expected to match.
function found = example_resonances(outdir)
  if nargin < 1
    outdir = 'out';
  end
  cst = hybmom.phys_const();
  a = 0.3;
  [P, t] = hybmom.sphere_mesh(a, 2);
  geom = hybmom.build_geom(P, t);
  lrc = @(z) log10(hybmat(geom, [], cst, real(z) * cst.c / a, imag(z) * cst.c / a, 0));
  re = 0.05:0.05:2.2;
  im = 0.1:0.05:1.65;
  map = zeros(numel(im), numel(re));
  for i = 1:numel(im)
    for j = 1:numel(re)
      map(i, j) = lrc(re(j) + 1j * im(i));
    end
  end
  % Candidates: grid points below all eight neighbours.
  cand = [];
  for i = 2:numel(im) - 1
    for j = 2:numel(re) - 1
      nb = map(i - 1:i + 1, j - 1:j + 1);
      if map(i, j) == min(nb(:)) && sum(nb(:) == map(i, j)) == 1
        cand(end + 1) = re(j) + 1j * im(i);
      end
    end
  end
  % Local search: a 5 x 5 pattern around the best point so far, narrowed 2.5 times per round,
  % kept within one grid step of the candidate (the background falls toward ka = 0, where the
  % electric-field operator loses conditioning, and an unbounded descent would follow it).
  found = zeros(size(cand));
  depth = zeros(size(cand));
  step = re(2) - re(1);
  for q = 1:numel(cand)
    z = cand(q);
    best = lrc(z);
    w = step / 2;
    for round = 1:7
      [u, v] = meshgrid(-2:2, -2:2);
      trial = z + w * (u(:) + 1j * v(:)) / 2;
      trial = trial(abs(real(trial - cand(q))) <= step & abs(imag(trial - cand(q))) <= step);
      for p = 1:numel(trial)
        val = lrc(trial(p));
        if val < best
          best = val;
          z = trial(p);
        end
      end
      w = w / 2.5;
    end
    found(q) = z;
    depth(q) = best;
  end
  [exact, label] = hybmom.pec_sphere_resonances(3);
  fprintf('natural resonances, %d triangles: grid %dx%d of complex ka, %d candidates refined\n', ...
         geom.TrianglesTotal, numel(re), numel(im), numel(cand));
  fprintf('%-6s %-18s %-18s %-10s %s\n', 'mode', 'analytic ka', 'found ka', '|error|', ...
         'log10 rcond');
  for q = 1:numel(exact)
    if real(exact(q)) < re(1) || real(exact(q)) > re(end) || imag(exact(q)) > im(end)
      continue;
    end
    [d, p] = min(abs(found - exact(q)));
    if isempty(d) || d > 0.15
      fprintf('%-6s %7.4f%+8.4fj   %-18s\n', label{q}, real(exact(q)), imag(exact(q)), 'not found');
    else
      fprintf('%-6s %7.4f%+8.4fj   %7.4f%+8.4fj   %-10.4f %.2f\n', label{q}, real(exact(q)), ...
             imag(exact(q)), real(found(p)), imag(found(p)), d, depth(p));
    end
  end
  for q = 1:numel(found)
    if min(abs(exact - found(q))) > 0.15
      fprintf('other minimum at %.4f%+.4fj (log10 rcond %.2f)\n', real(found(q)), imag(found(q)), ...
             depth(q));
    end
  end
  % Purely damped modes lie on the imaginary axis (Re ka = 0): TE1 at j and the twin of TM2.
  y = 0.5:0.02:2.0;
  v = arrayfun(@(q) lrc(1j * q), y);
  fprintf('on the imaginary axis (analytic: TE1 1.0000j, TM2 twin 1.5961j):\n');
  for i = 2:numel(y) - 1
    if v(i) < v(i - 1) && v(i) < v(i + 1)
      z = y(i);
      best = v(i);
      w = 0.01;
      for round = 1:6
        for trial = z + w * [-1, 1]
          val = lrc(1j * trial);
          if val < best && abs(trial - y(i)) <= 0.02
            best = val;
            z = trial;
          end
        end
        w = w / 2;
      end
      fprintf('  minimum at %.4fj (log10 rcond %.2f)\n', z, best);
      found(end + 1) = 1j * z;
    end
  end
  fprintf('TM1 and TM2 are the fair comparison: the cubic attenuation series moves the strongly\n');
  fprintf('damped modes (TE1 at ka = j lands near 1.14j, TE2, the TM2 twin near 1.6j).\n');

  h = offscreen_figure(900, 560);
  imagesc(re, im, map);
  set(gca, 'ydir', 'normal');
  colorbar;
  hold on;
  isTM = strncmp(label, 'TM', 2);
  plot(real(exact(isTM)), imag(exact(isTM)), 'wo', 'markersize', 10, 'linewidth', 2);
  plot(real(exact(~isTM)), imag(exact(~isTM)), 'wx', 'markersize', 10, 'linewidth', 2);
  plot(real(found), imag(found), 'k+', 'markersize', 10, 'linewidth', 2);
  axis([-0.08 re(end) im(1) im(end)]);
  xlabel('Re ka');
  ylabel('Im ka');
  title('log10 rcond of the scaled moment matrix; o TM, x TE analytic, + refined minima');
  print(h, '-dpng', '-r80', fullfile(outdir, 'sphere_resonances.png'));
  close(h);
end
