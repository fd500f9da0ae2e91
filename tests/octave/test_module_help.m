% Checks the help of every compiled module: `help <module>` prints its own text (the H1 line, the
% project version of CMakeLists.txt), the module itself still runs from the compiled file, and the
% help's three-line example runs as written; and that every toolkit function has an H1 line and a
% See-also line. Fails on a missing, shadowing or stale help file.
function test_module_help()
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  cmake = fileread(fullfile(root, 'CMakeLists.txt'));
  tok = regexp(cmake, 'project\(hybmom VERSION ([0-9.]+)', 'tokens', 'once');
  assert(~isempty(tok), 'CMakeLists.txt: no project version');
  version = tok{1};
  assert(strcmp(hybmom.version(), version), 'hybmom.version() is %s, CMake says %s', ...
         hybmom.version(), version);
  modules = {'hybmat', 'sheetdrive', 'bulkdrive', 'volpair', 'radprobe', 'surfmesh', 'bodymesh'};
  for q = 1:numel(modules)
    name = modules{q};
    assert(exist(name) == 3, '%s does not resolve to the compiled module', name);
    text = evalc(['help ' name]);
    assert(~isempty(strfind(text, [upper(name) '  '])), 'help %s: no H1 line', name);
    assert(~isempty(strfind(text, ['hybmom ' version '.'])), 'help %s: not version %s', ...
           name, version);
    assert(~isempty(strfind(text, 'Example')), 'help %s: no example', name);
    run_example(name, example_of(name));
  end
  toolkit = dir(fullfile(root, 'matlab', '+hybmom', '*.m'));
  for q = 1:numel(toolkit)
    name = toolkit(q).name(1:end - 2);
    text = evalc(['help hybmom.' name]);
    assert(~isempty(regexp(text, ['^\s*' upper(name) '  \S'], 'lineanchors', 'once')), ...
           'help hybmom.%s: no H1 line "%s  summary"', name, upper(name));
    assert(~isempty(strfind(text, 'See also')), 'help hybmom.%s: no See-also line', name);
  end
end

% The lines after "Example" up to the next empty comment line, without their comment marks.
function code = example_of(name)
  file = regexprep(which(name), '\.[a-z0-9]+$', '.m');
  lines = strsplit(fileread(file), char(10));
  at = find(~cellfun(@isempty, regexp(lines, '^%\s+Example\s*$')), 1);
  assert(~isempty(at), '%s: no Example section', file);
  code = '';
  for i = at + 1:numel(lines)
    body = regexprep(lines{i}, '^%\s?', '');
    if isempty(strtrim(body))
      break;
    end
    code = [code body sprintf('\n')];
  end
  count = numel(strfind(code, sprintf('\n')));
  assert(count == 3, '%s: the example has %d lines, not 3', file, count);
end

function run_example(name, code)
  try
    evalc(code);
  catch err
    error('help %s: the example fails: %s', name, err.message);
  end
end
