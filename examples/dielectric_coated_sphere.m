% A perfectly conducting sphere (radius 3 cm) in a dielectric shell (eps_r = 4, outer radius 5 cm)
% under a plane wave at k b = 1: a mixed metal-dielectric problem. Bistatic RCS in the E- and
% H-planes against the exact coated-sphere series for three gmsh meshes; prints the errors and
% writes out/dielectric_coated_sphere.png. The meshes hold the volumes of the core and the shell
% (hybmom.dielectric_gmsh_mesh moves the boundary nodes), so the errors against the nominal spheres
% and against the spheres of the meshed volumes (both printed) agree.
function dielectric_coated_sphere()
  b = 0.05;
  a = 0.03;
  er = 4;
  td = 0;
  kb = 1.0;
  theta = linspace(0, pi, 37);
  k = kb / b;
  S = hybmom.dielectric_sphere_series(k, b, er, td, theta, a);
  fprintf('conducting sphere r = %g m in a shell eps_r = %g, r = %g m, kb = %g\n', a, er, b, kb);
  fprintf('%20s | %-29s | %-9s |\n', '', 'against the nominal spheres', 'meshed');
  fprintf('%6s %6s %6s | %9s %9s %9s | %9s | %7s\n', 'tets', 'tris', 'N', 'RCS E', 'RCS H', 'back', ...
          'RCS E', 'time');
  t0 = tic;
  % The metal part needs finer triangles than the shell needs tetrahedra: grade towards the core.
  for h = b * [0.4 0.3 0.22]
    ts = tic;
    [P, T, t, info] = hybmom.dielectric_gmsh_mesh(b, h, a, h / 2);
    % The spheres of the meshed volumes: the core's polyhedron (cones from the centre over its
    % triangles) and, around it, the shell.
    core = sum(abs(dot(P(:, t(1, :)), cross(P(:, t(2, :)), P(:, t(3, :))), 1))) / 6;
    av = (3 * core / (4 * pi))^(1 / 3);
    bv = (3 * (core + info.Volume) / (4 * pi))^(1 / 3);
    geom = hybmom.build_geom(P, t);
    [G, cst] = hybmom.dielectric_geom(P, T, er, td, geom);
    f = k * cst.c / (2 * pi);
    sol = hybmom.solve(geom, G, cst, f, struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]));
    X = sol.X;
    [Fth, ~] = hybmom.dielectric_total_far_field(geom, G, cst, X, f, theta, 0);
    [~, Fph] = hybmom.dielectric_total_far_field(geom, G, cst, X, f, theta, pi / 2);
    sE = 4 * pi * abs(Fth).^2;
    sH = 4 * pi * abs(Fph).^2;
    nt = G.TetrahedraTotal;
    nm = geom.EdgesTotal;
    errE = norm(sE - S.sigmaE) / norm(S.sigmaE);
    errH = norm(sH - S.sigmaH) / norm(S.sigmaH);
    errB = abs(sE(end) - S.sigmaE(end)) / S.sigmaE(end);
    Sv = hybmom.dielectric_sphere_series(k, bv, er, td, theta, av);
    errEv = norm(sE - Sv.sigmaE) / norm(Sv.sigmaE);
    fprintf('%6d %6d %6d | %9.2e %9.2e %9.2e | %9.2e | %6.2fs\n', nt, geom.TrianglesTotal, ...
            nm + G.EdgesTotal, errE, errH, errB, errEv, toc(ts));
  end
  fprintf(['(relative L2 error of the RCS over 37 angles; back: back-scatter RCS; meshed: against ', ...
           'the series of the core and shell of the meshed volumes)\n']);
  fprintf('total time %.1f s\n', toc(t0));
  if ~exist('out', 'dir'), mkdir('out'); end
  fig = offscreen_figure(800, 500);
  deg = theta * 180 / pi;
  n0 = pi * b^2;
  plot(deg, 10 * log10(S.sigmaE / n0), 'b-', deg, 10 * log10(sE / n0), 'bo', ...
       deg, 10 * log10(S.sigmaH / n0), 'r-', deg, 10 * log10(sH / n0), 'rs');
  xlim([0 180]);
  xlabel('theta from +z (deg)');
  ylabel('sigma / (pi b^2) (dB)');
  title(sprintf('conducting core in eps_r = %g shell, kb = %g, %d tets', er, kb, nt));
  legend('E-plane series', 'E-plane MoM', 'H-plane series', 'H-plane MoM', 'location', 'southwest');
  print(fig, '-dpng', '-r80', fullfile('out', 'dielectric_coated_sphere.png'));
  close(fig);
end
