% Checks hybmom.progress when the output is not a terminal (as under ctest, a pipe): a line per
% update, no carriage returns, at most one line per tenth of the work (plus the first and the
% last), and the last line says done with the total.
function test_progress()
  out = evalc('run_steps(1000)');
  assert(~any(out == sprintf('\r')), 'a carriage return in a log');
  lines = strsplit(strtrim(out), sprintf('\n'));
  assert(numel(lines) >= 2 && numel(lines) <= 12, 'got %d lines', numel(lines));
  assert(~isempty(strfind(lines{end}, 'steps: 1000/1000 done in')), 'last line: %s', lines{end});
  assert(~isempty(strfind(lines{1}, 'steps: 0/1000')), 'first line: %s', lines{1});
  out = evalc('p = hybmom.progress(0, ''nothing''); p = hybmom.progress(p, 0);');
  assert(isempty(out), 'a total of 0 shows nothing');
end

function run_steps(n)
  p = hybmom.progress(n, 'steps');
  for q = 1:n
    p = hybmom.progress(p, q);
  end
end
