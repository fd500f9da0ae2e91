% Dielectric accuracy beyond the mesh: the eps_r 4 sphere (radius 5 cm) at ka 0.6 and 1.0,
% lossless and tan_delta 0.5, on gmsh balls that hold the sphere's volume, from about 700 to
% about 10,000 tetrahedra; and, on the smaller meshes, with other near-pair table radii
% (Radius) and tetrahedron rules. Errors against the exact series of the sphere of the meshed
% volume (the nominal one, as the meshes hold it): relative L2 of the complex far field over both
% planes (37 angles each), and of the E-plane RCS (against the nominal sphere too). The meshes of
% the three coarsest sizes also run with their boundary nodes left on the sphere (keep 0), where
% the two references differ. Appends every result to out/dielectric_accuracy.txt as it comes
% (bench/plot_dielectric_accuracy.m draws it); run from the top folder after the build:
%   octave-cli --eval "addpath('build/modules','matlab','bench'); dielectric_accuracy"
% dielectric_accuracy(sizes, variants) chooses the element sizes (in radii) and whether the
% Radius / rule / volume variants run (default true: all; a cell of rows {Radius, rule, held}
% runs those only). About an hour on a shared machine, most of
% it at the largest mesh.
function dielectric_accuracy(sizes, variants)
  if nargin < 1 || isempty(sizes), sizes = [0.4 0.28 0.2 0.15 0.125]; end
  if nargin < 2, variants = true; end
  a = 0.05;
  er = 4;
  theta = linspace(0, pi, 37);
  if ~exist('out', 'dir'), mkdir('out'); end
  log = fopen(fullfile('out', 'dielectric_accuracy.txt'), 'a');
  fprintf(log, ['%% h/a tets N Radius rule ka tan_delta errF errRCS volume/V build_s solve_s ', ...
                'keep errRCSnominal\n']);
  for h = sizes
    runs = {16, 4, true};  % Radius, points of the tetrahedron rule, volume held: the defaults
    if iscell(variants)
      runs = variants;
    elseif variants && h >= 0.2
      runs = [runs; {4, 4, true}; {8, 4, true}; {32, 4, true}; {64, 4, true}; {16, 1, true}; ...
              {16, 27, true}; {16, 4, false}];
    end
    for v = 1:size(runs, 1)
      [P, T, ~, info] = hybmom.dielectric_gmsh_mesh(a, h * a, 'KeepVolume', runs{v, 3});
      av = (3 * info.Volume / (4 * pi))^(1 / 3);  % the sphere of the meshed volume
      for td = [0 0.5]
        tb = tic;
        [G, cst] = hybmom.dielectric_geom(P, T, er, td, [], runs{v, 1});
        G = with_tet_rule(G, runs{v, 2});
        tbuild = toc(tb);
        for ka = [0.6 1.0]
          k = ka / a;
          f = k * cst.c / (2 * pi);
          ts = tic;
          sol = hybmom.solve([], G, cst, f, struct('type', 'plane_wave'));
          X = sol.X;
          tsolve = toc(ts);
          [Fth, ~] = hybmom.dielectric_far_field(G, cst, X, f, theta, 0);
          [~, Fph] = hybmom.dielectric_far_field(G, cst, X, f, theta, pi / 2);
          S = hybmom.dielectric_sphere_series(k, av, er, td, theta);
          Fs = [S.Ftheta(:); S.Fphi(:)];
          errF = norm([Fth(:); Fph(:)] - Fs) / norm(Fs);
          sigma = 4 * pi * abs(Fth(:)).^2;
          errR = norm(sigma - S.sigmaE(:)) / norm(S.sigmaE);
          Sn = hybmom.dielectric_sphere_series(k, a, er, td, theta);
          errRn = norm(sigma - Sn.sigmaE(:)) / norm(Sn.sigmaE);
          line = sprintf('%5.3f %6d %6d %3d %3d %4.2f %4.2f %9.3e %9.3e %.7f %8.1f %8.1f %d %9.3e', ...
                         h, G.TetrahedraTotal, G.EdgesTotal, runs{v, 1}, G.OrderT, ka, td, errF, ...
                         errR, info.Volume / (4 / 3 * pi * a^3), tbuild, tsolve, runs{v, 3}, errRn);
          fprintf('%s\n', line);
          fprintf(log, '%s\n', line);
          fflush(log);
        end
      end
    end
  end
  fclose(log);
end

% The tetrahedron rule of the smooth part: 1 point (the centroid), 4 (the builder's) or 27 (a
% conical product of 3-point Gauss rules, exact to degree 5).
function G = with_tet_rule(G, n)
  if n == 4, return; end
  if n == 1
    bary = [0.25; 0.25; 0.25; 0.25];
    w = 1;
  else
    [x, wx] = gauss01(3);
    [u, v, s] = ndgrid(x, x, x);
    [wu, wv, ws] = ndgrid(wx, wx, wx);
    % (u, v, s) on the unit cube to the tetrahedron, Jacobian (1 - u)^2 (1 - v).
    l1 = u(:)';
    l2 = (1 - u(:)') .* v(:)';
    l3 = (1 - u(:)') .* (1 - v(:)') .* s(:)';
    bary = [1 - l1 - l2 - l3; l1; l2; l3];
    w = 6 * (wu(:) .* wv(:) .* ws(:) .* (1 - u(:)).^2 .* (1 - v(:)))';
  end
  nt = G.TetrahedraTotal;
  Pt = zeros(3, numel(w), nt);
  for i = 1:4
    Pt = Pt + reshape(G.P(:, G.T(i, :)), 3, 1, nt) .* reshape(bary(i, :), 1, [], 1);
  end
  G.PointsT = Pt;
  G.WT = w;
  G.OrderT = numel(w);
end

% Gauss-Legendre nodes and weights on [0, 1] (Golub-Welsch).
function [x, w] = gauss01(n)
  b = (1:n - 1) ./ sqrt(4 * (1:n - 1).^2 - 1);
  [V, D] = eig(diag(b, 1) + diag(b, -1));
  x = (diag(D)' + 1) / 2;
  w = V(1, :).^2;
end
