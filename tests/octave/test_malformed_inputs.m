% Sweeps malformed calls of every built module (derived by rule from a valid call on small meshes)
% and fails when a call ends in an error that names none of its inputs, or when the process no
% longer reproduces the valid result afterwards; a crash kills octave-cli and fails the test.
function test_malformed_inputs()
  cases = malformed_cases();
  total = struct('tried', 0, 'unclear', 0);
  for k = 1:numel(cases)
    c = cases{k};
    if exist(c.module) ~= 3
      printf('%s: module not built, skipped\n', c.label);
      continue;
    end
    t = malformed_sweep(c);
    if ~isempty(t.skipped)
      printf('%s: skipped, the valid call reaches a stage not built yet: %s\n', c.label, t.skipped);
      continue;
    end
    printf('%s: %d tried, %d named the input, %d named another input, %d accepted, %d unclear\n', ...
           t.label, t.tried, t.named, t.indirect, t.accepted, t.unclear);
    printf('%s\n', t.notes{:});
    total.tried += t.tried;
    total.unclear += t.unclear;
  end
  printf('malformed inputs: %d tried, 0 crashed, %d unclear\n', total.tried, total.unclear);
  if total.unclear > 0
    error('malformed:unclear', '%d malformed calls ended without naming an input', total.unclear);
  end
end
