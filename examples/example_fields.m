% example_fields(outdir): the field map and surface current of a perfectly conducting sphere
% (radius 0.3 m, 1280 triangles, ka = 1) under the plane wave along +z polarised along x: |E| of
% the total field on the plane y = 0 (hybmom.near_field through radprobe; zero inside the sphere
% up to the discretisation), the current density on the mesh (hybmom.surface_current), both
% plotted (outdir/sphere_fields.png) and exported for ParaView (sphere_current.vtu,
% sphere_field_map.vtu) and gmsh (sphere_current.pos).
function example_fields(outdir)
  if nargin < 1
    outdir = 'out';
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  cst = hybmom.phys_const();
  a = 0.3;
  f = cst.c / (2 * pi * a);                     % ka = 1
  [P, t] = hybmom.sphere_mesh(a, 3);
  geom = hybmom.build_geom(P, t);
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  sol = hybmom.solve(geom, [], cst, f, wave);
  grid = hybmom.plane_points([0 0 0], [1.8 0 0], [0 0 1.8], 64, 64);
  tic;
  nf = hybmom.near_field(geom, [], cst, sol, grid);
  tmap = toc;
  J = hybmom.surface_current(geom, sol.I);
  r = sqrt(sum(grid.points.^2, 1));
  fprintf('field map: %d points in %.1f s; |E| inside (r < 0.8 a) at most %.3f V/m, ', ...
         numel(r), tmap, max(nf.absE(r < 0.8 * a)));
  fprintf('at the lit side (0, 0, -0.32 m) %.3f, at the shadow side (0, 0, 0.32 m) %.3f V/m\n', ...
         interp_at(nf, grid, [0 0 -0.32]), interp_at(nf, grid, [0 0 0.32]));
  fprintf('|J| on the sphere: %.4f .. %.4f A/m (2 |H_inc| = %.4f A/m)\n', ...
         min(sqrt(sum(abs(J).^2, 1))), max(sqrt(sum(abs(J).^2, 1))), 2 / (cst.mu * cst.c));

  h = offscreen_figure(1100, 480);
  ax = subplot(1, 2, 1);
  hybmom.plot_near_field(nf, 'absE', ax);
  caxis(ax, [0 3]);          % the incident wave is 1 V/m; up to 3 at the sides of the sphere
  xlabel(ax, 'x (m)');
  ylabel(ax, 'z (m)');
  title(ax, sprintf('total |E| on y = 0, wave along +z, x-polarised, ka = 1 (%.0f MHz)', f / 1e6));
  ax = subplot(1, 2, 2);
  hybmom.plot_current(geom, J, 'Axes', ax);
  view(ax, 30, 20);
  title(ax, sprintf('surface current density, %d triangles', geom.TrianglesTotal));
  print(h, '-dpng', '-r80', fullfile(outdir, 'sphere_fields.png'));
  close(h);
  hybmom.write_vtu(fullfile(outdir, 'sphere_current.vtu'), geom.P, geom.t(1:3, :), struct('J', J));
  hybmom.write_pos(fullfile(outdir, 'sphere_current.pos'), geom.P, geom.t(1:3, :), struct('J', J));
  hybmom.write_vtu(fullfile(outdir, 'sphere_field_map.vtu'), nf.points, [], ...
                   struct('E', nf.E, 'H', nf.H));
  fprintf('wrote %s/sphere_fields.png, sphere_current.vtu, sphere_current.pos, sphere_field_map.vtu\n', ...
         outdir);
end

function v = interp_at(nf, grid, x)
  [~, k] = min(sum((grid.points - x(:)).^2, 1));
  v = nf.absE(k);
end
