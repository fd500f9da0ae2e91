% almond_null(sizes), almond_null('sensitivity'): the almond's narrow HH null near 157 degrees
% (7 GHz, monostatic in the x-y plane, 0 = tip-on) against the reference
% (examples/almond_reference.csv). The null is 27 dB below the peak and under a degree wide, so its
% value on the 1-degree grid depends on where it falls between grid points: besides the error at
% 157 degrees, each row gives the null's own minimum (depth and angle, on a grid of 0.05 degrees
% solved directly) against the reference's (a cubic spline of its complex amplitudes; the last
% column checks the spline on the mesh's own values: its 1-degree spline against its fine grid, in
% dB), and the rms errors of the HH and VV curves. Dense, accurate fill, about 30 s per row on 3 threads.
%   almond_null(sizes): curvature-sized meshes hybmom.almond_mesh(h, [], [], 'Curvature', n), sizes
%     a cell array of {h, n}; the default is eleven meshes of 6,400-9,500 unknowns.
%   almond_null('sensitivity'): one of them (4.8 mm, 8 per 2 pi, 8,415 unknowns) with one thing
%     changed at a time: the rules (OrderM 12, NearFactor 4, the excitation and far field at 12
%     points, the one-point fill), the mesh graded finer (2.4 mm) at the nose, the middle or the tip,
%     and every vertex moved out along its normal by 0.05, 0.1 and 0.2 mm.
%   almond_null(sizes, 'mean surface'): the same meshes with every vertex moved out along its
%     normal by the mean gap of its facets (examples/mean_surface.m: the facets then lie on the
%     body's mean surface instead of inside it). sizes [] for the default set.
%   rows = almond_null(...) returns the printed figures, one row per line.
% Run e.g.
%   OMP_NUM_THREADS=3 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'examples', 'bench'); almond_null"
function varargout = almond_null(sizes, placement)
  meanSurface = nargin > 1 && strcmp(placement, 'mean surface');
  if nargin < 1 || isempty(sizes)
    sizes = {{4.5e-3, 8}, {4.65e-3, 8}, {4.8e-3, 8}, {4.95e-3, 8}, {5.1e-3, 8}, ...
             {5.0e-3, 12}, {5.2e-3, 12}, {5.4e-3, 12}, {6.3e-3, 16}, {6.5e-3, 16}, {6.7e-3, 16}};
  end
  data = dlmread(fullfile(fileparts(mfilename('fullpath')), '..', 'examples', ...
                          'almond_reference.csv'), ',', 1, 0);
  ref = (data(:, 4) + 1j * data(:, 5)).';
  refVV = (data(:, 2) + 1j * data(:, 3)).';
  [refDepth, refAngle] = null_of(fine_angles(), interp1(0:180, ref, fine_angles(), 'spline'));
  fprintf('reference: %.2f dBsm at 157 deg; null %.2f dBsm at %.2f deg\n', rcs_db(ref(158)), ...
          refDepth, refAngle);
  fprintf('%-26s %8s %8s %21s %9s %7s %7s %7s\n', 'mesh', 'unknowns', 'err 157', ...
          'null (dBsm at deg)', 'err null', 'HH rms', 'spline', 'VV rms');
  if ischar(sizes) && strcmp(sizes, 'sensitivity')
    runs = sensitivity_runs();
  else
    runs = cell(numel(sizes), 4);
    for m = 1:numel(sizes)
      runs(m, :) = {sprintf('%.2f mm / %d', sizes{m}{1} * 1e3, sizes{m}{2}), ...
                    {sizes{m}{1}, [], [], 'Curvature', sizes{m}{2}}, 0, {}};
    end
  end
  rows = zeros(size(runs, 1), 8);
  for m = 1:size(runs, 1)
    [P, t] = hybmom.almond_mesh(runs{m, 2}{:});
    if runs{m, 3} > 0
      [~, normals] = mean_surface(P, t);
      P = P + runs{m, 3} * normals;
    end
    if meanSurface
      P = mean_surface(P, t);
    end
    rows(m, :) = measure(P, t, runs{m, 4}, [refVV; ref], refDepth);
    fprintf('%-26s %8d %+8.2f %12.2f at %6.2f %+9.2f %7.2f %7.3f %7.2f\n', runs{m, 1}, rows(m, :));
  end
  if nargout > 0, varargout{1} = rows; end
end

function runs = sensitivity_runs()
% label, almond_mesh arguments, outward shift of the vertices (m), options (build_geom's, and
% 'ExcitationOrder', 'OnePoint').
d = 0.2523744;
base = {4.8e-3, [], [], 'Curvature', 8};
grade = @(x0) [base, {'Grade', [x0, 2.4e-3, 0.06]}];
runs = {'4.8 mm / 8', base, 0, {};
        'OrderM 12', base, 0, {'OrderM', 12};
        'NearFactor 4', base, 0, {'NearFactor', 4};
        'excitation at 12 points', base, 0, {'ExcitationOrder', 12};
        'one-point fill', base, 0, {'OnePoint', true};
        'graded 2.4 mm at the nose', grade(-0.416667 * d), 0, {};
        'graded 2.4 mm at x = 20 mm', grade(0.02), 0, {};
        'graded 2.4 mm at the tip', grade(0.583333 * d), 0, {};
        'vertices out 0.05 mm', base, 0.05e-3, {};
        'vertices out 0.1 mm', base, 0.1e-3, {};
        'vertices out 0.2 mm', base, 0.2e-3, {}};
end

function row = measure(P, t, opts, ref, refDepth)
% One mesh: the HH monostatic RCS at 0:180 and on the fine grid, VV at 0:180, one dense solve
% (ref: the reference's VV and HH rows).
cst = hybmom.phys_const();
f = 7e9;
onePoint = false;
excitationOrder = [];
geomOpts = {};
for k = 1:2:numel(opts)
  switch opts{k}
    case 'OnePoint'
      onePoint = opts{k + 1};
    case 'ExcitationOrder'
      excitationOrder = opts{k + 1};
    otherwise
      geomOpts = [geomOpts, opts(k:k + 1)];
  end
end
cst.AccurateFill = ~onePoint;
geom = hybmom.build_geom(P, t, geomOpts{:});
coarse = 0:180;
fine = fine_angles();
phi = [coarse, fine] * pi / 180;
if isempty(excitationOrder)
  F = almond_monostatic(geom, cst, f, phi);
else
  % the waves tested at excitationOrder points; the matrix from geom's rules
  testing = hybmom.build_geom(P, t, 'OrderM', excitationOrder, geomOpts{:});
  F = almond_monostatic(geom, cst, f, phi, testing);
end
np = numel(phi);
hh = F(np + 1:np + numel(coarse));
hhFine = F(np + numel(coarse) + 1:end);
[depth, angle] = null_of(fine, hhFine);
splineError = max(abs(rcs_db(interp1(coarse, hh, fine, 'spline')) - rcs_db(hhFine)));
d = rcs_db(hh) - rcs_db(ref(2, :));
dVV = rcs_db(F(1:numel(coarse))) - rcs_db(ref(1, :));
row = [geom.EdgesTotal, d(158), depth, angle, depth - refDepth, sqrt(mean(d.^2)), splineError, ...
       sqrt(mean(dVV.^2))];
end

function a = fine_angles()
a = 150:0.05:165;
end

function [depth, angle] = null_of(angles, F)
% The least RCS on the fine grid (150-165 deg) and its angle.
[depth, i] = min(rcs_db(F));
angle = angles(i);
end

function s = rcs_db(F)
s = 10 * log10(4 * pi * abs(F).^2);
end
