% ogive_rcs(): the curvature-sized mesh on a second target of the almond's family, the ogive
% (hybmom.ogive_mesh: half-length 0.127 m, radius 0.0254 m) at 6 GHz, monostatic RCS in the x-y
% plane from tip-on (0 deg) to 180 deg, theta (VV) and phi (HH) polarised, with the accurate fill
% (hybmom.rcs_sweep's default): uniform meshes (5 mm: 10 edges per wavelength) against
% curvature-sized ones (n triangles per 2 pi radians of bend, MinSize h / 4) of about the same
% number of unknowns, one of them also turned 45 deg about the axis (the same body, another set
% of triangles). Reference: bench/ogive_reference.csv, the Richardson estimate from the
% curvature-sized family h n = 66 mm (bench/curvature_reference.m, bench/almond_richardson.m).
% Prints rms over 0..180 deg / tip-on / worst in the lows (15 dB or more below the peak) in dB,
% then the rms split at 30 dB below the peak, where most of the VV cut lies. About 3 minutes on
% 4 threads of a busy machine; run e.g.
%   OMP_NUM_THREADS=4 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'examples', 'bench'); ogive_rcs"
function ogive_rcs()
  cst = hybmom.phys_const();
  f = 6e9;
  phi = (0:180) * pi / 180;
  here = fileparts(mfilename('fullpath'));
  data = csvread(fullfile(here, 'ogive_reference.csv'), 1, 0);
  ref = db([data(:, 2) + 1j * data(:, 3), data(:, 4) + 1j * data(:, 5)].');
  meshes = {'uniform 5 mm', {5e-3}, 0;
            'curvature 12, 5.5 mm', {5.5e-3, [], [], 'Curvature', 12}, 0;
            'curvature 12, 5.5 mm, turned', {5.5e-3, [], [], 'Curvature', 12}, pi / 4;
            'curvature 12, 6.05 mm', {6.05e-3, [], [], 'Curvature', 12}, 0;
            'curvature 18, 5.5 mm', {5.5e-3, [], [], 'Curvature', 18}, 0;
            'curvature 18, 6.0 mm', {6.0e-3, [], [], 'Curvature', 18}, 0;
            'curvature 24, 6.5 mm', {6.5e-3, [], [], 'Curvature', 24}, 0;
            'uniform 3.0 mm', {3e-3}, 0};
  rows = size(meshes, 1);
  e = zeros(rows, 2, 3);
  split = zeros(rows, 2, 2);
  unknowns = zeros(1, rows);
  for m = 1:rows
    [P, t] = hybmom.ogive_mesh(meshes{m, 2}{:});
    a = meshes{m, 3};
    P = [1 0 0; 0 cos(a) -sin(a); 0 sin(a) cos(a)] * P;   % about the axis
    geom = hybmom.build_geom(P, t);
    res = hybmom.rcs_sweep(geom, [], cst, f, 'monostatic', pi / 2, phi, 'Progress', false);
    s = db([res.F(1, :, 1, 1); res.F(1, :, 2, 2)]);
    unknowns(m) = res.unknowns;
    e(m, :, :) = almond_errors(s, ref);
    for p = 1:2
      deep = ref(p, :) <= max(ref(p, :)) - 30;
      d = s(p, :) - ref(p, :);
      split(m, p, :) = [sqrt(mean(d(~deep).^2)), sqrt(mean(d(deep).^2))];
    end
    fprintf('ogive, %s: %d unknowns, %.0f s\n', meshes{m, 1}, unknowns(m), res.time);
  end
  fprintf('\nerror against the reference (dB): rms over 0..180 deg / tip-on / worst in the lows\n');
  fprintf('%-30s %8s %22s %22s\n', 'mesh', 'unknowns', 'VV', 'HH');
  for m = 1:rows
    fprintf('%-30s %8d   %5.2f / %+5.2f / %5.2f    %5.2f / %+5.2f / %5.2f\n', meshes{m, 1}, ...
            unknowns(m), e(m, 1, :), e(m, 2, :));
  end
  deep = sum(ref <= max(ref, [], 2) - 30, 2);
  fprintf('\nrms (dB) where the reference is within 30 dB of its peak / 30 dB or more below it\n');
  fprintf('(%d of %d angles VV, %d HH are 30 dB or more below)\n', deep(1), numel(phi), deep(2));
  for m = 1:rows
    fprintf('%-30s   VV %5.2f / %5.2f   HH %5.2f / %5.2f\n', meshes{m, 1}, split(m, 1, :), ...
            split(m, 2, :));
  end
end

function s = db(F)
  s = 10 * log10(4 * pi * abs(F).^2);
end
