% example_sphere_rcs(outdir): a perfectly conducting sphere of radius 0.3 m at ka = 1 (159 MHz)
% under a plane wave travelling along +z, polarized along x. Prints the maximum and RMS error in
% dB of the bistatic RCS in the E-plane (xz) and the H-plane (yz) against the exact series for
% several mesh densities (hybmom.sphere_mesh levels), and plots the one of about 1300 triangles, level 3
% (outdir/sphere_rcs.png).
function stats = example_sphere_rcs(outdir, levels, plotLevel)
  if nargin < 1
    outdir = 'out';
  end
  if nargin < 2
    levels = 1:3;
  end
  if nargin < 3
    plotLevel = 3;
  end
  cst = hybmom.phys_const();
  a = 0.3;
  ka = 1;
  f = ka * cst.c / (2 * pi * a);
  lambda = cst.c / f;
  th = linspace(0, pi, 181);
  [mE, mH] = hybmom.pec_sphere_rcs(ka, th, a);
  how = 'direct';
  if exist('radprobe') == 3
    how = 'radprobe';
  end
  fprintf('PEC sphere, a = %g m, ka = %g, f = %.4g MHz; far field by %s\n', a, ka, f / 1e6, how);
  fprintf('%6s %6s %10s %8s %8s %8s %8s %8s %8s\n', 'NT', 'Nm', 'edges/lam', 'build s', ...
         'solve s', 'E max', 'E rms', 'H max', 'H rms');
  stats = zeros(numel(levels), 6);
  for q = 1:numel(levels)
    [P, t] = hybmom.sphere_mesh(a, levels(q));
    tic;
    geom = hybmom.build_geom(P, t);
    tb = toc;
    tic;
    sol = hybmom.solve(geom, [], cst, f, struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]));
    I = sol.I;
    ts = toc;
    [Ft, Fp] = hybmom.far_field(cst, geom, I, f, th, 0, how);
    sE = hybmom.bistatic_rcs(Ft, Fp);
    [Ft, Fp] = hybmom.far_field(cst, geom, I, f, th, pi / 2, how);
    sH = hybmom.bistatic_rcs(Ft, Fp);
    dE = 10 * log10(sE ./ mE);
    dH = 10 * log10(sH ./ mH);
    stats(q, :) = [geom.TrianglesTotal, geom.EdgesTotal, max(abs(dE)), sqrt(mean(dE.^2)), ...
                   max(abs(dH)), sqrt(mean(dH.^2))];
    fprintf('%6d %6d %10.1f %8.2f %8.2f %8.3f %8.3f %8.3f %8.3f\n', geom.TrianglesTotal, ...
           geom.EdgesTotal, lambda / mean(geom.EdgeLength), tb, ts, stats(q, 3:6));
    if levels(q) == plotLevel || (q == numel(levels) && ~exist('shown', 'var'))
      shown = struct('sE', sE, 'sH', sH, 'dE', dE, 'dH', dH, 'stats', stats(q, :));
    end
  end
  sE = shown.sE;
  sH = shown.sH;
  dE = shown.dE;
  dH = shown.dH;

  h = offscreen_figure(900, 600);
  deg = th * 180 / pi;
  subplot(2, 1, 1);
  m = 1:4:numel(deg);
  plot(deg, 10 * log10(mE), 'b-', deg(m), 10 * log10(sE(m)), 'bo', ...
       deg, 10 * log10(mH), 'r-', deg(m), 10 * log10(sH(m)), 'rs', 'markersize', 4);
  xlim([0 180]);
  ylabel('RCS (dBsm)');
  title(sprintf('PEC sphere, ka = %g, a = %g m, %d triangles: MoM (markers) vs exact series', ...
                ka, a, shown.stats(1)));
  % The lower right of both panels is free of data at every mesh level.
  legend('E-plane exact', 'E-plane MoM', 'H-plane exact', 'H-plane MoM', 'location', 'southeast');
  grid on;
  subplot(2, 1, 2);
  plot(deg, dE, 'b-', deg, dH, 'r-');
  xlim([0 180]);
  xlabel('theta from +z, the forward direction (deg)');
  ylabel('error (dB)');
  title(sprintf('max / RMS error: E-plane %.3f / %.3f dB, H-plane %.3f / %.3f dB', ...
                shown.stats(3:6)));
  legend('E-plane', 'H-plane', 'location', 'southeast');
  grid on;
  print(h, '-dpng', '-r80', fullfile(outdir, 'sphere_rcs.png'));
  close(h);
end
