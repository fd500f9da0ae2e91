% bench/almond_richardson.m on families whose error is exactly C h^p: the reference it writes must
% be the limit F0, whatever the order and whether the side ratios are equal (the almond's family)
% or not (the ogive's: 3.67, 2.75, 2.2, 1.83 mm, ratios 1.33, 1.25, 1.2).
function test_richardson_estimate()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'bench'), fullfile(here, '..', '..', 'examples'));
  rand('seed', 7);
  np = 9;
  F0 = (1 + rand(1, 2 * np)) .* exp(2j * pi * rand(1, 2 * np)) * 1e-2;
  F0([3, np + 5]) = 1e-4;   % a low in each polarisation
  C = (1 + rand(1, 2 * np)) .* exp(2j * pi * rand(1, 2 * np)) * 1e2;
  cases = {[3.6667 2.75 2.2 1.8333] * 1e-3, 1.77;   % unequal ratios
           [3.6667 2.75 2.2 1.8333] * 1e-3, 3.0;
           [3.9 3.12 2.496 1.9968] * 1e-3, 2.0;     % equal ratios (1.25)
           [5.5 3.6667 2.75 2.2] * 1e-3, 1.2};
  dir = tempname();
  mkdir(dir);
  for c = 1:size(cases, 1)
    h = cases{c, 1};
    p = cases{c, 2};
    files = cell(1, numel(h));
    for q = 1:numel(h)
      F = F0 + C * h(q)^p;
      N = q;
      hq = h(q);
      files{q} = fullfile(dir, sprintf('f%d.mat', q));
      save('-v7', files{q}, 'F', 'N');
      s = load(files{q});
      s.h = hq;
      save('-v7', files{q}, '-struct', 's');
    end
    csv = fullfile(dir, 'ref.csv');
    evalc('almond_richardson(files, csv)');
    d = csvread(csv, 1, 0);
    assert(isequal(d(:, 1)', 0:np - 1));
    ref = [d(:, 2)' + 1j * d(:, 3)', d(:, 4)' + 1j * d(:, 5)'];
    err = max(abs(ref - F0)) / max(abs(F0));
    assert(err < 1e-9, 'case %d (p = %g): reference off the limit by %.2e', c, p, err);
  end
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
