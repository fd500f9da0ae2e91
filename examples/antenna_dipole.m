% Strip dipole fed by a delta gap at its centre: input impedance at L = lambda/2 against Hallen's
% equation for the equivalent wire (radius w/4) for four widths, the resonant length, the
% broadside directivity against the thin-wire limit 2.15 dBi, the power balance, how the gap's
% mesh moves the reactance, a frequency sweep (impedance and S11) and the pole of the moment
% matrix from its condition estimate. Prints the tables; writes out/antenna_dipole.png.
% Run after the main job has built the modules:
%   octave-cli -q --eval "addpath('build/modules','matlab','examples','tests/octave'); antenna_dipole"
function antenna_dipole(outdir)
  if nargin < 1, outdir = 'out'; end
  cst = hybmom.phys_const();
  f = cst.c;                        % wavelength 1 m: lengths below are in wavelengths
  L = 0.5;
  fprintf('strip dipole, L = lambda/2, delta gap at the centre, 40 cells along the strip\n');
  fprintf('%8s %8s | %19s | %19s | %9s %9s | %7s %7s %10s\n', 'w', 'a = w/4', 'Z strip (ohm)', ...
          'Z Hallen (ohm)', 'L_res', 'L_res H', 'D (dBi)', 'D H', 'Prad/Pin-1');
  widths = [0.02 0.01 0.005 0.0025 0.00125];
  for w = widths
    ny = 2;
    [P, t] = hybmom.plate_mesh(L, w, 40, ny);
    geom = hybmom.build_geom(P, t);
    port = hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]);
    r = hybmom.port_solve(geom, [], cst, f, port);
    [Prad, ~] = hybmom.radiated_power(geom, [], cst, r.X, f);
    D = hybmom.gain_pattern(geom, [], cst, r.X, f, pi / 2, pi / 2, Prad, r.Pin_total);
    [Zh, Ih, zh] = thin_wire_dipole(L, w / 4, 2 * pi, 40);
    Dh = line_directivity(Ih, zh, 2 * pi);
    Ls = resonant_length(@(len) strip_reactance(len, w, ny, cst, f), 0.46, 0.49);
    Lh = resonant_length(@(len) imag(thin_wire_dipole(len, w / 4, 2 * pi, 40)), 0.46, 0.49);
    fprintf('%8.5f %8.6f | %8.2f %+8.2fj | %8.2f %+8.2fj | %9.4f %9.4f | %7.3f %7.3f %10.1e\n', ...
            w, w / 4, real(r.Zin), imag(r.Zin), real(Zh), imag(Zh), Ls, Lh, D, Dh, ...
            Prad / r.Pin_total - 1);
  end
  zs = linspace(-L / 2, L / 2, 401);
  fprintf(['(Hallen: the same 40 segments, exact kernel of a tube of radius w/4, D H the ', ...
           'directivity of its current; the thin limit is 73.1 + j42.5 ohm and %.3f dBi, ', ...
           'the directivity of the sinusoidal current)\n\n'], ...
          line_directivity(sin(2 * pi * (L / 2 - abs(zs))), zs, 2 * pi));

  % The gap: the two cells beside the feed made narrower, the rest of the mesh unchanged.
  w = 0.01;
  fprintf('gap cells (w = %g): width of the two cells at the feed -> Z_in\n', w);
  fprintf('%10s %8s %19s\n', 'cell', 'edges', 'Z (ohm)');
  for gapcell = [0.0125 0.00625 0.003125 0.0015625 0.00078125]
    x = [-L / 2:0.0125:-0.0125, -gapcell, 0, gapcell, 0.0125:0.0125:L / 2];
    x = unique(x);
    [P, t] = hybmom.plate_mesh(x, linspace(-w / 2, w / 2, 3));
    geom = hybmom.build_geom(P, t);
    r = hybmom.port_solve(geom, [], cst, f, hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]));
    fprintf('%10.6f %8d %8.2f %+8.2fj\n', gapcell, geom.EdgesTotal, real(r.Zin), imag(r.Zin));
  end
  fprintf('\n');

  % A sweep of the half-wave strip (L = 0.5 m, w = 1 cm) from 200 to 360 MHz.
  [P, t] = hybmom.plate_mesh(L, w, 40, 2);
  geom = hybmom.build_geom(P, t);
  port = hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]);
  fs = linspace(200e6, 360e6, 33);
  sw = hybmom.port_sweep(geom, [], cst, fs, port);
  fprintf(['sweep: resonance %.2f MHz (L = %.4f lambda), |S11| < -10 dB (50 ohm) from %.1f to ', ...
           '%.1f MHz: bandwidth %.1f %%\n'], sw.resonance / 1e6, L * sw.resonance / cst.c, ...
          sw.band / 1e6, 100 * sw.fractional_bandwidth);
  % The pole of the shorted strip: the minimum of the condition estimate over complex f.
  res = hybmom.find_resonances(geom, [], cst, [250e6 310e6 5e6 45e6], 'Steps', [25 17]);
  z = [real(res.f(1)) imag(res.f(1))] / 1e6;
  fprintf(['pole of the moment matrix: %.2f %+.2fj MHz (a dip of %.1f decades), |f| = %.2f MHz, ', ...
           '%.2f %% from the sweep''s resonance\n'], z(1), z(2), res.depth(1), norm(z), ...
          100 * (norm(z) * 1e6 / sw.resonance - 1));

  if ~exist(outdir, 'dir'), mkdir(outdir); end
  h = offscreen_figure(640, 560);
  hybmom.plot_port_sweep(sw, [], sprintf('strip dipole L = 0.5 m, w = 1 cm; pole at %.1f%+.1fj MHz', ...
                                         z(1), z(2)));
  print(h, fullfile(outdir, 'antenna_dipole.png'), '-dpng', '-r100');
  close(h);
  fprintf('plot: %s\n', fullfile(outdir, 'antenna_dipole.png'));
end

function x = strip_reactance(len, w, ny, cst, f)
[P, t] = hybmom.plate_mesh(len, w, 40, ny);
geom = hybmom.build_geom(P, t);
r = hybmom.port_solve(geom, [], cst, f, hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]));
x = imag(r.Zin);
end

% Broadside directivity (dBi) of a line current I(z) (piecewise linear on the nodes z) along z:
% F(theta) ~ sin(theta) int I(z) exp(j k z cos(theta)) dz, integrated over the sphere.
function D = line_directivity(I, z, k)
zz = linspace(z(1), z(end), 4001);
Iz = interp1(z, I, zz);
th = linspace(0, pi, 721);
F = sin(th) .* (exp(1j * k * cos(th(:)) * zz) * Iz(:)).';
U = abs(F).^2;
D = 10 * log10(2 * U(361) / trapz(th, U .* sin(th)));
end

% The zero of a reactance between a and b by the secant method.
function b = resonant_length(X, a, b)
xa = X(a);
xb = X(b);
for it = 1:8
  c = b - xb * (b - a) / (xb - xa);
  a = b;
  xa = xb;
  b = c;
  xb = X(b);
  if abs(b - a) < 1e-6, break; end
end
end
