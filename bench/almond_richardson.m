% almond_richardson(files, csvfile): the reference of the almond (or the ogive) from the solutions
% of one mesh family (bench/curvature_reference.m's .mat files, coarsest first, sides h): for the
% three finest, the observed order p from |F2 - F1| / |F3 - F2| = (h1^p - h2^p) / (h2^p - h3^p)
% (norms over every angle and both polarisations; log(|F2 - F1| / |F3 - F2|) / log(r) when both side
% ratios are r, or differ by less than 2 %), then Richardson's estimate F3 + (F3 - F2) h3^p /
% (h2^p - h3^p); the
% same from the next three (one mesh coarser, given four or more) and the h^2 estimate from the
% two finest as the uncertainty (their differences in dB: rms over 0..180 deg, tip-on, worst in
% the lows). Prints p, each solution's error against the reference and the uncertainty; writes
% the reference (angle in degrees, then Re and Im of F for VV and HH) to csvfile.
% Example (the family of examples/example_almond.m):
%   octave-cli --eval "addpath('bench', 'examples'); almond_richardson({'c16_3p9.mat', ...
%     'c20_3p12.mat', 'c25_2p5.mat', 'c31_2p0.mat'}, 'examples/almond_reference.csv')"
function almond_richardson(files, csvfile)
  m = numel(files);
  if m < 3
    error('almond_richardson: give three or more solutions, coarsest first');
  end
  F = cell(1, m);
  h = zeros(1, m);
  for q = 1:m
    s = load(files{q});
    F{q} = s.F(:).';
    h(q) = s.h;
    fprintf('%-40s h = %.3g mm, %d unknowns\n', files{q}, 1e3 * s.h, s.N);
  end
  [ref, p] = estimate(F(m - 2:m), h(m - 2:m));
  fprintf('observed order: %.2f from the three finest\n', p);
  dbref = rcs_db(ref);
  fprintf('%-40s %22s %22s\n', 'against the reference (dB)', 'VV rms/tip/lows', 'HH rms/tip/lows');
  for s = 1:m
    fprintf('%-40s %s\n', files{s}, error_text(rcs_db(F{s}), dbref));
  end
  if m >= 4
    [other, q] = estimate(F(m - 3:m - 1), h(m - 3:m - 1));
    fprintf('%-40s %s (order %.2f)\n', 'uncertainty: the next triple', ...
            error_text(rcs_db(other), dbref), q);
  end
  % The two-point h^2 estimate of the two finest, for comparison.
  r2 = (h(m - 1) / h(m))^2;
  two = F{m} + (F{m} - F{m - 1}) / (r2 - 1);
  fprintf('%-40s %s\n', 'uncertainty: two finest, h^2', error_text(rcs_db(two), dbref));
  if nargin > 1
    np = numel(ref) / 2;
    data = [(0:np - 1)', real(ref(1:np)).', imag(ref(1:np)).', real(ref(np + 1:end)).', ...
            imag(ref(np + 1:end)).'];
    fid = fopen(csvfile, 'w');
    fprintf(fid, 'phi_deg,vv_re,vv_im,hh_re,hh_im\n');
    fprintf(fid, '%d,%.17g,%.17g,%.17g,%.17g\n', data.');
    fclose(fid);
  end
end

function [est, p] = estimate(F, h)
  % The order p with |F2 - F1| / |F3 - F2| = (h1^p - h2^p) / (h2^p - h3^p), which is r^p when
  % the side ratios are both r; solved as such when the ratios differ by more than 2 % (the
  % meshes of a family need not keep the ratio), else taken as r^p with r = h2 / h3.
  ratio = norm(F{2} - F{1}) / norm(F{3} - F{2});
  gap = @(q) log((h(1)^q - h(2)^q) / (h(2)^q - h(3)^q)) - log(ratio);
  p = log(ratio) / log(h(2) / h(3));
  est = F{3} + (F{3} - F{2}) / ((h(2) / h(3))^p - 1);
  if abs(h(1) / h(2) - h(2) / h(3)) > 0.02 * h(2) / h(3) && gap(0.05) * gap(12) < 0
    p = fzero(gap, [0.05, 12]);
    est = F{3} + (F{3} - F{2}) * h(3)^p / (h(2)^p - h(3)^p);
  end
end

function s = rcs_db(F)
  s = 10 * log10(4 * pi * abs(reshape(F, [], 2).').^2);
end

function line = error_text(s, ref)
  [~, line] = almond_errors(s, ref);
end
