% A half-wave strip dipole at 900 MHz, 1.5 cm from a lossy sphere the size of a head (radius
% 10 cm, eps_r 41.5, sigma 0.97 S/m): input impedance, the power balance P_in = P_rad + P_abs,
% the absorbed fraction, the gain in the plane of the sphere against the dipole alone, and the
% absorbed power density on the plane y = 0 through the dipole and the sphere's centre, on three
% meshes of the small ball mesher. Prints the table; writes out/antenna_head.png.
%   octave-cli -q --eval "addpath('build/modules','matlab','examples','tests/octave'); antenna_head"
function antenna_head(outdir, sizes)
  if nargin < 1, outdir = 'out'; end
  if nargin < 2, sizes = [6 8 10]; end
  warning('off', 'hybmom:coarseMesh');
  f = 900e6;
  fprintf(['dipole (L = 0.47 lambda, w = 4 mm) 1.5 cm from a sphere r = 10 cm, eps_r 41.5, ', ...
           'sigma 0.97 S/m, 900 MHz; P_in for V0 = 1 V\n']);
  fprintf('%6s %6s %8s | %17s | %9s %9s %9s | %10s %9s | %8s %8s\n', 'tets', 'N', 'h (cm)', ...
          'Z_in (ohm)', 'P_in (W)', 'P_rad', 'P_abs', 'balance-1', 'absorbed', 'G front', 'G back');
  for n = sizes
    [P, t, Pt, T, er, td] = head_dipole(n);
    geom = hybmom.build_geom(P, t);
    t0 = tic;
    [GEOM, cst] = hybmom.dielectric_geom(Pt, T, er, td, geom);
    port = hybmom.voltage_port(geom, 'plane', [0 0 0], [0 0 1]);
    r = hybmom.port_solve(geom, GEOM, cst, f, port, 'Progress', true);
    nm = geom.EdgesTotal;
    Prad = hybmom.radiated_power(geom, GEOM, cst, r.X, f);
    [Pabs, density] = hybmom.absorbed_power(GEOM, cst, r.X(nm + 1:end), f);
    % Gain in the plane z = 0 away from the sphere (phi = 0, +x) and through it (phi = 180).
    G = gain(geom, GEOM, cst, r.X, f, [0 pi], Prad, r.Pin_total);
    fprintf('%6d %6d %8.2f | %8.2f %+8.2fj | %9.3e %9.3e %9.3e | %10.1e %9.3f | %8.2f %8.2f  (%.0f s)\n', ...
            GEOM.TetrahedraTotal, nm + GEOM.EdgesTotal, 100 * 0.2 / n, real(r.Zin), imag(r.Zin), ...
            r.Pin_total, Prad, Pabs, (Prad + Pabs) / r.Pin_total - 1, Pabs / r.Pin_total, G, toc(t0));
  end
  % The dipole alone, for the gain pattern.
  cst0 = hybmom.phys_const();
  r0 = hybmom.port_solve(geom, [], cst0, f, port);
  P0 = hybmom.radiated_power(geom, [], cst0, r0.X, f);
  phi = linspace(0, 2 * pi, 181);
  G0 = gain(geom, [], cst0, r0.X, f, phi, P0, r0.Pin_total);
  G1 = gain(geom, GEOM, cst, r.X, f, phi, Prad, r.Pin_total);
  fprintf('dipole alone: Z_in = %.2f %+.2fj ohm, gain %.2f dBi broadside\n', real(r0.Zin), ...
          imag(r0.Zin), G0(1));
  fprintf('(absorbed power per 1 W input, finest mesh: %.3f W; peak density %.3g W/m^3)\n', ...
          Pabs / r.Pin_total, max(density) / r.Pin_total);

  % Absorbed power density on y = 0 (per watt of input), from the tetrahedron of each point.
  pl = hybmom.plane_points([0.02 0 0], [0.26 0 0], [0 0 0.24], 131, 121);
  [inside, tet] = hybmom.locate_points(GEOM, pl.points);
  map = nan(1, size(pl.points, 2));
  map(inside) = density(tet(inside)) / r.Pin_total;
  if ~exist(outdir, 'dir'), mkdir(outdir); end
  h = offscreen_figure(900, 420);
  subplot(1, 2, 1);
  db = 10 * log10(map);
  hi = ceil(max(db(inside)));
  lo = floor(min(db(inside)));
  lo = lo - (hi - lo) / 60;           % outside the sphere: the first (white) colour
  db(~inside) = lo;
  imagesc(pl.s + 0.02, pl.t, reshape(db, pl.shape).');
  set(gca, 'ydir', 'normal');
  axis image;
  colormap([1 1 1; jet(63)]);
  caxis([lo hi]);
  colorbar;
  hold on;
  plot([1 1] * (0.1 + 0.015), [-0.5 0.5] * 0.47 * 299792458 / f, 'k-', 'LineWidth', 2);
  hold off;
  xlabel('x (m)');
  ylabel('z (m)');
  title(sprintf('absorbed power density, dB(W/m^3) per W in (%d tets)', GEOM.TetrahedraTotal));
  subplot(1, 2, 2);
  plot(phi * 180 / pi, G0, 'k--', phi * 180 / pi, G1, 'b-', 'LineWidth', 1.5);
  grid on;
  xlim([0 360]);
  xlabel('\phi (degrees; 0 = away from the sphere)');
  ylabel('gain (dBi), plane z = 0');
  legend('dipole alone', 'beside the sphere', 'location', 'south');
  print(h, fullfile(outdir, 'antenna_head.png'), '-dpng', '-r100');
  close(h);
  fprintf('plot: %s\n', fullfile(outdir, 'antenna_head.png'));
end

function G = gain(geom, GEOM, cst, X, f, phi, Prad, Pin)
[~, G] = hybmom.gain_pattern(geom, GEOM, cst, X, f, pi / 2 + 0 * phi, phi, Prad, Pin);
end
