% Small strip loop fed by a delta gap: input resistance against the small-loop radiation
% resistance 20 pi^2 (k b)^4 (b the mean radius), and the radiated power per squared
% loop-averaged current, from k b = 0.01 to 0.3; the current around the loop at k b = 0.05, 0.1
% and 0.2. The departure of the power per averaged current is accounted for by the loop's
% cos(phi) current I1: its charge forms an electric dipole pi b I1 / (j omega) that radiates
% |I1 / I0|^2 / (k b)^2 times the loop's magnetic-dipole power, on top of the uniform-current
% power 60 pi^2 k b int_0^2kb J_2(x) dx. Prints the table; writes out/antenna_loop.png.
%   octave-cli -q --eval "addpath('build/modules','matlab','examples'); antenna_loop"
function antenna_loop(outdir)
  if nargin < 1, outdir = 'out'; end
  cst = hybmom.phys_const();
  b = 0.1;
  w = 0.005;
  nphi = 96;
  [P, t] = hybmom.annulus_mesh(b - w / 2, b + w / 2, 1, nphi);
  geom = hybmom.build_geom(P, t);
  port = hybmom.voltage_port(geom, 'line', [b - w / 2, 0, 0], [b + w / 2, 0, 0], ...
                             'Direction', [0 1 0]);
  cuts = cell(1, nphi);
  phi = 2 * pi * (0:nphi - 1) / nphi;
  for q = 1:nphi
    u = [cos(phi(q)), sin(phi(q)), 0];
    cuts{q} = hybmom.voltage_port(geom, 'line', (b - w / 2) * u, (b + w / 2) * u, ...
                                  'Direction', [-u(2), u(1), 0]);
  end
  fprintf('strip loop, mean radius b = %g m, width %g m, %d cells around (%d unknowns)\n', b, w, ...
          nphi, geom.EdgesTotal);
  fprintf('%6s %12s %12s %9s %12s %9s %9s %10s %10s\n', 'kb', 'formula', 'R_in', 'ratio', ...
          '2P/|Iavg|^2', 'ratio', 'dipoles', 'I(pi)/I(0)', 'Prad/Pin-1');
  kbs = [0.01 0.02 0.05 0.1 0.15 0.2 0.25 0.3];
  show = [0.05 0.1 0.2];
  res = zeros(numel(kbs), 3);
  Ishow = zeros(nphi, numel(show));
  for q = 1:numel(kbs)
    kb = kbs(q);
    f = kb * cst.c / (2 * pi * b);
    r = hybmom.port_solve(geom, [], cst, f, port);
    Prad = hybmom.radiated_power(geom, [], cst, r.X, f);
    Icut = hybmom.port_current(cuts, 1j * 2 * pi * f * r.X);
    Rf = 20 * pi^2 * kb^4;
    Ravg = 2 * Prad / abs(mean(Icut))^2;
    I0 = mean(Icut);
    I1 = 2 * mean(Icut(:).' .* cos(phi));
    eta = sqrt(cst.mu / cst.epsilon);
    uniform = eta * pi / 2 * kb * integral(@(x) besselj(2, x), 0, 2 * kb) / Rf;
    dipoles = uniform + abs(I1 / I0)^2 / kb^2 * eta / (120 * pi);
    res(q, :) = [real(r.Zin) / Rf, Ravg / Rf, abs(Icut(nphi / 2 + 1) / Icut(1))];
    fprintf('%6.2f %12.4e %12.4e %9.4f %12.4e %9.4f %9.4f %10.4f %10.1e\n', kb, Rf, real(r.Zin), ...
            res(q, 1), Ravg, res(q, 2), dipoles, res(q, 3), Prad / r.Pin_total - 1);
    hit = find(abs(show - kb) < 1e-12);
    if ~isempty(hit), Ishow(:, hit) = abs(Icut(:)) / abs(mean(Icut)); end
  end
  if ~exist(outdir, 'dir'), mkdir(outdir); end
  h = offscreen_figure(640, 560);
  subplot(2, 1, 1);
  plot(kbs, res(:, 1), 'bo-', kbs, res(:, 2), 'rs-', kbs, ones(size(kbs)), 'k:');
  grid on;
  xlabel('k b');
  ylabel('ratio to 20 \pi^2 (kb)^4');
  legend('R_{in}', '2 P_{rad} / |I_{avg}|^2', 'location', 'northwest');
  title(sprintf('strip loop b = %g m, w = %g m, delta gap at \\phi = 0', b, w));
  subplot(2, 1, 2);
  plot(phi * 180 / pi, Ishow, 'LineWidth', 1.5);
  grid on;
  xlim([0 360]);
  xlabel('\phi (degrees from the gap)');
  ylabel('|I(\phi)| / |I_{avg}|');
  legend('kb = 0.05', 'kb = 0.1', 'kb = 0.2', 'location', 'south');
  print(h, fullfile(outdir, 'antenna_loop.png'), '-dpng', '-r100');
  close(h);
  fprintf('plot: %s\n', fullfile(outdir, 'antenna_loop.png'));
end
