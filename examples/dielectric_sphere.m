% Dielectric sphere (eps_r = 4, radius 5 cm) under a plane wave at ka = 0.6 and 1, lossless and
% lossy (tan_delta = 0.5): bistatic RCS in the E- and H-planes and the total polarisation against
% the exact series, for three gmsh meshes. Prints the errors and writes out/dielectric_sphere.png.
% The meshes hold the sphere's volume (hybmom.dielectric_gmsh_mesh moves the boundary nodes): the
% errors are given against the series of the nominal sphere and of the sphere of the meshed
% volume, which here agree; with the boundary nodes on the sphere ('KeepVolume', false) the
% missing volume would be most of the error on these meshes (the RCS goes with the volume squared).
function dielectric_sphere()
  a = 0.05;
  er = 4;
  cases = [0.6 0; 1.0 0; 1.0 0.5]; % ka, tan_delta
  sizes = a * [0.4 0.28 0.2];      % element sizes of the meshes
  theta = linspace(0, pi, 37);
  results = {};
  t0 = tic;
  fprintf('dielectric sphere, eps_r = %g, radius %g m\n', er, a);
  fprintf('%27s | %-29s | %-19s |\n', '', 'against the nominal sphere', 'the meshed volume''s');
  fprintf('%6s %5s %6s %6s | %9s %9s %9s | %9s %9s | %7s %7s\n', 'ka', 'tan', 'tets', 'N', 'RCS E', ...
          'RCS H', 'p', 'RCS E', 'F', 'build', 'solve');
  for h = sizes
    [P, T, ~, info] = hybmom.dielectric_gmsh_mesh(a, h);
    av = (3 * info.Volume / (4 * pi))^(1 / 3);  % radius of the sphere of the meshed volume
    for c = 1:size(cases, 1)
      ka = cases(c, 1);
      td = cases(c, 2);
      tb = tic;
      [G, cst] = hybmom.dielectric_geom(P, T, er, td);
      tbuild = toc(tb);
      k = ka / a;
      f = k * cst.c / (2 * pi);
      ts = tic;
      [X, Eplane, Hplane, F] = solve_and_scatter(G, cst, k, f, theta);
      tsolve = toc(ts);
      S = hybmom.dielectric_sphere_series(k, a, er, td, theta);
      [~, Pol] = hybmom.dielectric_fields(G, cst, X);
      p = sum(Pol(1, :) .* G.VolumeT);
      errE = norm(Eplane - S.sigmaE) / norm(S.sigmaE);
      errH = norm(Hplane - S.sigmaH) / norm(S.sigmaH);
      errP = abs(p - S.p) / abs(S.p);
      Sv = hybmom.dielectric_sphere_series(k, av, er, td, theta);
      errEv = norm(Eplane - Sv.sigmaE) / norm(Sv.sigmaE);
      Fv = [Sv.Ftheta(:); Sv.Fphi(:)];
      errFv = norm(F - Fv) / norm(Fv);
      fprintf('%6.2f %5.2f %6d %6d | %9.2e %9.2e %9.2e | %9.2e %9.2e | %6.2fs %6.2fs\n', ka, td, ...
              G.TetrahedraTotal, G.EdgesTotal, errE, errH, errP, errEv, errFv, tbuild, tsolve);
      results{end + 1} = struct('ka', ka, 'td', td, 'tets', G.TetrahedraTotal, 'E', Eplane, ...
                                'H', Hplane, 'S', S);
    end
  end
  fprintf(['(errors: relative L2 over 37 angles of the RCS, relative error of p = int P dV; F: ', ...
           'relative L2 of the complex far field, both planes)\n']);
  fprintf('total time %.1f s\n', toc(t0));
  plot_results(results(end - size(cases, 1) + 1:end), theta, a);
end

function [X, Eplane, Hplane, F] = solve_and_scatter(G, cst, k, f, theta)
  sol = hybmom.solve([], G, cst, f, struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]));
  X = sol.X;
  [Fth, ~] = hybmom.dielectric_total_far_field([], G, cst, X, f, theta, 0);
  [~, Fph] = hybmom.dielectric_total_far_field([], G, cst, X, f, theta, pi / 2);
  Eplane = 4 * pi * abs(Fth).^2;
  F = [Fth(:); Fph(:)];
  Hplane = 4 * pi * abs(Fph).^2;
end

function plot_results(results, theta, a)
  if ~exist('out', 'dir'), mkdir('out'); end
  % One panel per case, side by side; the legend sits in the lower left of the last panel, which
  % the curves leave free (the E-plane dip lies near 90 degrees).
  fig = offscreen_figure(1100, 420);
  n = numel(results);
  deg = theta * 180 / pi;
  norm0 = pi * a^2;
  for i = 1:n
    r = results{i};
    subplot(1, n, i);
    plot(deg, 10 * log10(r.S.sigmaE / norm0), 'b-', deg, 10 * log10(r.E / norm0), 'bo', ...
         deg, 10 * log10(r.S.sigmaH / norm0), 'r-', deg, 10 * log10(r.H / norm0), 'rs', ...
         'markersize', 4);
    xlim([0 180]);
    set(gca, 'xtick', 0:45:180);
    grid on;
    xlabel('theta from +z (deg)');
    if i == 1
      ylabel('RCS / (pi a^2) (dB)');
    end
    if r.td > 0
      loss = sprintf('tan delta = %.1f', r.td);
    else
      loss = 'lossless';
    end
    title(sprintf('ka = %.1f, %s, %d tets', r.ka, loss, r.tets));
    if i == n
      legend('E-plane series', 'E-plane MoM', 'H-plane series', 'H-plane MoM', ...
             'location', 'southwest');
    end
  end
  print(fig, '-dpng', '-r80', fullfile('out', 'dielectric_sphere.png'));
  close(fig);
end
