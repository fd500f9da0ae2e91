% example_almond(outdir, sizes): monostatic RCS of the almond at 7 GHz in the x-y plane, from tip-on
% (0 deg) to nose-on (180 deg), VV and HH, on gmsh meshes of the given triangle sizes (m, default
% 4.3, 3.3 and 2.5 mm), with the one-point fill of the far triangle pairs and with the accurate fill
% (cst.AccurateFill). The reference is the accurate fill on the finest mesh, or with two or more
% sizes the Richardson estimate (error ~ h^2) from the two finest. Prints the rms error over
% 0..180 deg, the tip-on error and the largest error in the lows (angles where the reference is
% 15 dB or more below its peak) of every solution, and plots the curves and the errors
% (outdir/almond_rcs.png). Needs gmsh (installed when missing); the 2.5 mm mesh has 23,679
% unknowns (9 GB; the whole study takes about 6 minutes on 15 cores, 12 on 4 threads). With the
% accurate fill the waves are tested at the triangles' rule points (hybmom.excitation_rhs).
function result = example_almond(outdir, sizes)
  if nargin < 1, outdir = 'out'; end
  if nargin < 2, sizes = [4.3e-3, 3.3e-3, 2.5e-3]; end
  if ~exist(outdir, 'dir'), mkdir(outdir); end
  cst = hybmom.phys_const();
  f = 7e9;
  phi = (0:180) * pi / 180;
  sizes = sort(sizes, 'descend');
  result = struct('h', num2cell(sizes), 'unknowns', 0, 'F', [], 'Faccurate', []);
  for s = 1:numel(sizes)
    [P, t] = hybmom.almond_mesh(sizes(s));
    geom = hybmom.build_geom(P, t);
    result(s).unknowns = geom.EdgesTotal;
    for accurate = [false, true]
      if ~accurate && s == numel(sizes) && s > 1, continue; end % the reference mesh: accurate only
      c = cst;
      c.AccurateFill = accurate;
      t0 = tic;
      F = monostatic(geom, c, f, phi);
      fprintf('almond, h = %.1f mm, %d unknowns, AccurateFill = %d: %.0f s\n', 1e3 * sizes(s), ...
              geom.EdgesTotal, accurate, toc(t0));
      if accurate, result(s).Faccurate = F; else, result(s).F = F; end
    end
  end
  % Reference: Richardson's estimate from the two finest accurate solutions (complex amplitudes).
  n = numel(sizes);
  ref = result(n).Faccurate;
  if n >= 2
    h1 = sizes(n - 1)^2;
    h2 = sizes(n)^2;
    ref = (h1 * result(n).Faccurate - h2 * result(n - 1).Faccurate) / (h1 - h2);
  end
  dbref = rcs_db(ref);
  fprintf('\nerror against the reference (dB): rms over 0..180 deg / tip-on / worst in the lows\n');
  fprintf('%8s %9s %22s %22s\n', 'h (mm)', 'fill', 'VV', 'HH');
  for s = 1:n
    for accurate = [false, true]
      if accurate, F = result(s).Faccurate; else, F = result(s).F; end
      if isempty(F), continue; end
      [e, line] = errors(rcs_db(F), dbref);
      names = {'one-point', 'accurate'};
      fprintf('%8.1f %9s %s\n', 1e3 * sizes(s), names{accurate + 1}, line);
      if accurate, result(s).errAccurate = e; else, result(s).err = e; end
    end
  end
  plot_almond(outdir, phi, result, dbref);
end

function F = monostatic(geom, cst, f, phi)
% Back-scatter amplitudes, VV then HH for every angle: one hybmat call for all 2 x 181 columns.
% By reciprocity the far field towards the source of the wave pol exp(-j k khat.r) is
% -j omega mu / (4 pi) I.' V with V = <f_m, E>, the same numbers as the excitation (tested at the
% rule points with cst.AccurateFill, at the centroids without).
omega = 2 * pi * f;
np = numel(phi);
waves = cell(1, 2 * np);
for q = 1:np
  khat = -[cos(phi(q)); sin(phi(q)); 0];
  waves{q} = struct('type', 'plane_wave', 'direction', khat, 'polarisation', [0 0 1]);
  waves{np + q} = struct('type', 'plane_wave', 'direction', khat, ...
                         'polarisation', [-sin(phi(q)) cos(phi(q)) 0]);
end
V = hybmom.excitation_rhs(geom, [], cst, f, waves);
X = hybmat(geom, [], cst, omega, 0, 1, V);
F = (-1j * omega * cst.mu / (4 * pi)) * sum((1j * omega * X) .* V, 1);
end

function s = rcs_db(F)
% sigma = 4 pi |F|^2 / |E0|^2 in dBsm, rows VV and HH.
s = 10 * log10(4 * pi * abs(reshape(F, [], 2).').^2);
end

function [e, line] = errors(s, ref)
% rms, tip-on and worst-low errors per polarisation, rows VV, HH.
e = zeros(2, 3);
for p = 1:2
  d = s(p, :) - ref(p, :);
  low = ref(p, :) <= max(ref(p, :)) - 15;
  e(p, :) = [sqrt(mean(d.^2)), d(1), max(abs(d(low)))];
end
line = sprintf('  %5.2f / %+5.2f / %5.2f    %5.2f / %+5.2f / %5.2f', e(1, :), e(2, :));
end

function plot_almond(outdir, phi, result, dbref)
deg = phi * 180 / pi;
h = offscreen_figure(1000, 700);
names = {'VV', 'HH'};
n = numel(result);
for p = 1:2
  subplot(2, 2, p);
  s1 = rcs_db(result(1).F);
  s2 = rcs_db(result(1).Faccurate);
  plot(deg, dbref(p, :), 'k-', deg, s1(p, :), 'r--', deg, s2(p, :), 'b-.');
  xlim([0 180]);
  grid on;
  xlabel('angle from tip-on (deg)');
  ylabel('RCS (dBsm)');
  title(sprintf('almond 7 GHz, %s', names{p}));
  legend('reference', sprintf('%.1f mm one-point', 1e3 * result(1).h), ...
         sprintf('%.1f mm accurate', 1e3 * result(1).h), 'location', 'south');
  subplot(2, 2, 2 + p);
  styles = {'r-', 'b-', 'g-', 'm-'};
  labels = {};
  hold on;
  for s = 1:n - 1
    for accurate = [false, true]
      if accurate, F = result(s).Faccurate; else, F = result(s).F; end
      if isempty(F), continue; end
      d = rcs_db(F) - dbref;
      st = styles{1 + mod(s - 1, 4)};
      if ~accurate, st = [st(1) '--']; end
      plot(deg, d(p, :), st);
      labels{end + 1} = sprintf('%.1f mm %s', 1e3 * result(s).h, ...
                                ifelse(accurate, 'accurate', 'one-point'));
    end
  end
  hold off;
  xlim([0 180]);
  grid on;
  xlabel('angle from tip-on (deg)');
  ylabel('error (dB)');
  title(sprintf('%s error against the reference', names{p}));
  legend(labels{:}, 'location', 'south');
end
print(h, '-dpng', '-r80', fullfile(outdir, 'almond_rcs.png'));
close(h);
end

function v = ifelse(c, a, b)
if c, v = a; else, v = b; end
end
