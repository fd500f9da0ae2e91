% example_almond(outdir): monostatic RCS of the almond at 7 GHz in the x-y plane, from tip-on (0 deg)
% to nose-on (180 deg), VV and HH, at about 10 edges per wavelength on two gmsh meshes of about the
% same number of unknowns: uniform triangles of 4.3 mm (8,106 unknowns), and triangles sized by the
% surface's curvature, 12 per 2 pi radians of bend, between 1.3 and 5.2 mm
% (hybmom.almond_mesh(5.2e-3, [], [], 'Curvature', 12), 7,767 unknowns); the uniform mesh with the
% one-point fill of the far triangle pairs too, the rest with the accurate fill (cst.AccurateFill).
% Two more curvature-sized meshes (8 and 16 per 2 pi at the same count) show how much the choice of
% 12 matters. The reference (examples/almond_reference.csv) is the Richardson estimate, with the
% observed order, from the three finest meshes of the curvature-sized family (h n = 62.4 mm:
% 3.12 mm with 20 per 2 pi, 2.5 mm with 25, 2.0 mm with 31; 24,447 to 48,618 unknowns), solved
% with the compressed matrix at 1e-5 (bench/curvature_reference.m, bench/almond_richardson.m: the
% README gives their figures and the reference's uncertainty).
% Prints the rms error over 0..180 deg, the tip-on error and the largest error in the lows
% (angles where the reference is 15 dB or more below its peak) of every solution, and plots the
% curves and the errors (outdir/almond_rcs.png). Needs gmsh (installed when missing); about
% 3 minutes on 4 threads of a busy machine. With the accurate fill the waves are tested at the
% triangles' rule points (hybmom.excitation_rhs). example_almond(outdir, 'mean surface') runs the
% same study with every mesh's facets moved onto the body's mean surface (hybmom.mean_surface), which
% removes most of the error left at this size (README).
function result = example_almond(outdir, placement)
  if nargin < 1, outdir = 'out'; end
  meanSurface = nargin > 1 && strcmp(placement, 'mean surface');
  if ~exist(outdir, 'dir'), mkdir(outdir); end
  cst = hybmom.phys_const();
  f = 7e9;
  phi = (0:180) * pi / 180;
  % label, almond_mesh arguments, fills (0 one-point, 1 accurate)
  meshes = {'uniform 4.3 mm', {4.3e-3, [], []}, [0 1];
            'curvature 12, 5.2 mm', {5.2e-3, [], [], 'Curvature', 12}, 1;
            'curvature 8, 4.8 mm', {4.8e-3, [], [], 'Curvature', 8}, 1;
            'curvature 16, 6.5 mm', {6.5e-3, [], [], 'Curvature', 16}, 1};
  result = struct('label', {}, 'unknowns', {}, 'accurate', {}, 'F', {});
  for m = 1:size(meshes, 1)
    [P, t] = hybmom.almond_mesh(meshes{m, 2}{:}, 'MeanSurface', meanSurface);
    geom = hybmom.build_geom(P, t);
    for accurate = meshes{m, 3}
      c = cst;
      c.AccurateFill = logical(accurate);
      t0 = tic;
      F = almond_monostatic(geom, c, f, phi);
      fprintf('almond, %s, %d unknowns, AccurateFill = %d: %.0f s\n', meshes{m, 1}, ...
              geom.EdgesTotal, accurate, toc(t0));
      result(end + 1) = struct('label', meshes{m, 1}, 'unknowns', geom.EdgesTotal, ...
                               'accurate', logical(accurate), 'F', F);
    end
  end
  % The reference amplitudes (angle, VV re, im, HH re, im per row).
  data = dlmread(fullfile(fileparts(mfilename('fullpath')), 'almond_reference.csv'), ',', 1, 0);
  ref = [data(:, 2).' + 1j * data(:, 3).', data(:, 4).' + 1j * data(:, 5).'];
  dbref = rcs_db(ref);
  fprintf('\nerror against the reference (dB): rms over 0..180 deg / tip-on / worst in the lows\n');
  fprintf('%-24s %8s %9s %22s %22s\n', 'mesh', 'unknowns', 'fill', 'VV', 'HH');
  names = {'one-point', 'accurate'};
  for s = 1:numel(result)
    [result(s).err, line] = almond_errors(rcs_db(result(s).F), dbref);
    fprintf('%-24s %8d %9s %s\n', result(s).label, result(s).unknowns, ...
            names{result(s).accurate + 1}, line);
  end
  plot_almond(outdir, phi, result(1:3), dbref);
end

function s = rcs_db(F)
% sigma = 4 pi |F|^2 / |E0|^2 in dBsm, rows VV and HH.
s = 10 * log10(4 * pi * abs(reshape(F, [], 2).').^2);
end

function plot_almond(outdir, phi, result, dbref)
% The reference and the three solutions at about 8,000 unknowns: uniform one-point and accurate,
% curvature-sized accurate; their errors below.
deg = phi * 180 / pi;
h = offscreen_figure(1000, 820);
names = {'VV', 'HH'};
styles = {'r--', 'b-.', 'g-'};
labels = cell(1, numel(result));
for s = 1:numel(result)
  labels{s} = sprintf('%s, %s', result(s).label, ifelse(result(s).accurate, 'accurate', 'one-point'));
end
for p = 1:2
  % Two columns, curves above and errors below, and room at the foot for one legend: inside the
  % axes any place would cover a low of one of the curves.
  x0 = 0.07 + 0.5 * (p - 1);
  axes('position', [x0, 0.62, 0.40, 0.33]);
  plot(deg, dbref(p, :), 'k-');
  hold on;
  for s = 1:numel(result)
    v = rcs_db(result(s).F);
    plot(deg, v(p, :), styles{s});
  end
  hold off;
  xlim([0 180]);
  grid on;
  xlabel('angle from tip-on (deg)');
  ylabel('RCS (dBsm)');
  title(sprintf('almond 7 GHz, %s', names{p}));
  axes('position', [x0, 0.19, 0.40, 0.33]);
  plot(deg, zeros(size(deg)), 'k-');
  hold on;
  for s = 1:numel(result)
    d = rcs_db(result(s).F) - dbref;
    plot(deg, d(p, :), styles{s});
  end
  hold off;
  xlim([0 180]);
  grid on;
  xlabel('angle from tip-on (deg)');
  ylabel('error (dB)');
  title(sprintf('%s error against the reference', names{p}));
end
% The legend, drawn in a strip of its own at the foot.
axes('position', [0.07, 0.02, 0.90, 0.08]);
entries = [{'reference (0 dB in the errors)'}, labels];
lines = [{'k-'}, styles];
for s = 1:numel(entries)
  x = 0.5 * mod(s - 1, 2);
  y = 0.75 - 0.5 * floor((s - 1) / 2);
  plot([x, x + 0.06], [y, y], lines{s}, 'linewidth', 1.5);
  hold on;
  text(x + 0.08, y, entries{s}, 'fontsize', 11);
end
hold off;
xlim([0 1]);
ylim([0 1]);
axis off;
print(h, '-dpng', '-r80', fullfile(outdir, 'almond_rcs.png'));
close(h);
end

function v = ifelse(c, a, b)
if c, v = a; else, v = b; end
end
