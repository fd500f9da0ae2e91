% Runs the README's quick start as written (its first matlab block after "## Quick start") in a
% scratch folder; fails when the block errors or its RCS is more than 0.5 dB off the exact series.
function test_readme_quickstart()
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  text = fileread(fullfile(root, 'README.md'));
  from = strfind(text, '## Quick start');
  assert(numel(from) == 1, 'README: no single "## Quick start" section');
  rest = text(from:end);
  opening = strfind(rest, '```matlab');
  assert(~isempty(opening), 'README: the quick start has no matlab block');
  rest = rest(opening(1) + numel('```matlab'):end);
  closing = strfind(rest, '```');
  code = rest(1:closing(1) - 1);
  set(0, 'defaultfigurevisible', 'off');
  warning('off', 'Octave:gnuplot-graphics');
  here = pwd();
  saved = path();
  scratch = tempname();
  mkdir(scratch);
  cleanup = onCleanup(@() leave(here, saved, scratch));
  cd(scratch);
  % The modules and the toolkit are on the path already; the block's relative addpath finds
  % empty folders here.
  mkdir(fullfile(scratch, 'build', 'modules'));
  mkdir(fullfile(scratch, 'matlab'));
  quickstart_eval(code);
end

function quickstart_eval(code)
  eval(code);
  err = 10 * log10(sigma ./ exact);
  assert(max(abs(err)) < 0.5, 'quick start: RCS %.3f dB off the exact series', max(abs(err)));
  close all;
end

function leave(here, saved, scratch)
  path(saved);
  cd(here);
  rmdir(scratch, 's');
end
