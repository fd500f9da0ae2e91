#!/usr/bin/env bash
# CI: runs the main job in its quick form (every stage, small meshes) and checks that it exits 0
# and that each plot it writes exists, is not blank and has the expected pixel size. A plot in
# out/ that the table below does not list fails too, so that every new figure gets a size.
set -euo pipefail
cd "$(dirname "$0")/.."
# file  width  height (pixels; offscreen_figure(w, h) printed at -r80 is w*80/72 by h*80/72)
expected="sphere_rcs.png 1000 667
sphere_backscatter.png 1000 500
sphere_resonances.png 1378 600"
mkdir -p out
rm -f out/*.png
start=$(date +%s)
bash scripts/run-example.sh --quick
echo "main job (quick form): $(( $(date +%s) - start )) s"
HYB_EXPECTED_PLOTS="$expected" octave-cli --norc --no-gui --no-history -q --eval "
  expected = strsplit(strtrim(getenv('HYB_EXPECTED_PLOTS')), char(10));
  listed = {};
  bad = 0;
  for q = 1:numel(expected)
    f = strsplit(strtrim(expected{q}));
    listed{end + 1} = f{1};
    file = fullfile('out', f{1});
    w = str2double(f{2});
    h = str2double(f{3});
    if ~exist(file, 'file')
      fprintf('%s: missing\n', file); bad = 1; continue;
    end
    img = imread(file);
    background = all(img == img(1, 1, :), 3);
    colours = size(unique(reshape(img, [], size(img, 3)), 'rows'), 1);
    if size(img, 2) ~= w || size(img, 1) ~= h
      fprintf('%s: %d x %d pixels, expected %d x %d\n', file, size(img, 2), size(img, 1), w, h);
      bad = 1;
    elseif mean(~background(:)) < 0.01 || colours < 8
      fprintf('%s: nearly blank (%.2f %% drawn, %d colours)\n', file, 100 * mean(~background(:)), colours);
      bad = 1;
    else
      fprintf('%s: %d x %d, %.1f %% drawn, %d colours\n', file, w, h, 100 * mean(~background(:)), colours);
    end
  end
  found = dir(fullfile('out', '*.png'));
  for q = 1:numel(found)
    if ~any(strcmp(found(q).name, listed))
      fprintf('out/%s: not listed in scripts/check-main-job.sh (add its size)\n', found(q).name);
      bad = 1;
    end
  end
  exit(bad);"
