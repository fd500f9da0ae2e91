% tally = malformed_sweep(c): derives malformed calls from the valid call of case c by rule (fields
% removed, arrays emptied, truncated and reshaped, arguments and fields of the wrong class, bad
% counts, indices and slot counts, wrong numbers of inputs and outputs), runs each one, and sorts
% the outcome into: an error naming the changed input ("named"), an error naming another input of
% the call ("indirect"), a result ("accepted") or an error naming nothing ("unclear"). After every
% malformed call the valid call runs again and must reproduce its first result exactly.
%
% Fields of c: label, module, args, names (argument names), nout, complexArgs (names of arguments
% that are complex by nature), counts (paths such as 'geom.EdgesTotal'), indices (rows {path, lo,
% hi}: the valid range of the values), slots (paths of slot counts), only (paths or argument names
% the generic rules are limited to; {} for all), skipWhen (regular expression: a valid call that fails with it skips the case, for a reader that
% is not built yet). tally.skipped holds that message, or ''. Set HYB_SWEEP_TRACE=1 to print
% every call before it runs.
function tally = malformed_sweep(c)
  c = defaults(c);
  [refOk, ref] = attempt(c, c.args, c.nout);
  tally = struct('label', c.label, 'tried', 0, 'named', 0, 'indirect', 0, 'accepted', 0, ...
                 'unclear', 0, 'notes', {{}}, 'skipped', '');
  if ~refOk && ~isempty(c.skipWhen) && ~isempty(regexp(ref, c.skipWhen, 'once'))
    tally.skipped = ref;
    return;
  end
  if ~refOk
    error('malformed:valid', '%s: the valid call fails: %s', c.label, ref);
  end
  variants = derive(c);
  quiet = {};  % accepted variants without a message, grouped by the input they change
  % With HYB_SWEEP_TRACE set, every call is announced before it runs, so that the last line before
  % a crash names the call that caused it.
  trace = ~isempty(getenv('HYB_SWEEP_TRACE'));
  for k = 1:numel(variants)
    v = variants{k};
    if trace
      printf('%s: %s\n', c.label, v.label);
      fflush(stdout);
    end
    [ok, res] = attempt(c, v.args, v.nout);
    if ok
      cls = 'accepted';
      res = '';
    elseif names_any(res, v.names)
      cls = 'named';
    elseif names_any(res, c.names)
      cls = 'indirect';
    else
      cls = 'unclear';
    end
    tally.tried += 1;
    tally.(cls) += 1;
    if strcmp(cls, 'accepted')
      sp = find(v.label == ' ', 1);
      quiet(end + 1, :) = {v.label(1:sp - 1), v.label(sp + 1:end)};
    elseif ~strcmp(cls, 'named')
      tally.notes{end + 1} = sprintf('  %-8s %s: %s', cls, v.label, res);
    end
    % The same process must still give the valid call's result, bit for bit.
    [ok2, res2] = attempt(c, c.args, c.nout);
    if ok2 ~= refOk || ~isequaln(res2, ref)
      error('malformed:state', '%s: after "%s" the valid call no longer gives its first result', ...
            c.label, v.label);
    end
  end
  for p = unique(quiet(:, 1))'
    what = quiet(strcmp(quiet(:, 1), p{1}), 2);
    tally.notes{end + 1} = sprintf('  accepted %s: %s', p{1}, strjoin(what', ', '));
  end
end

function c = defaults(c)
  d = struct('complexArgs', {{}}, 'counts', {{}}, 'indices', {cell(0, 3)}, 'slots', {{}}, ...
             'only', {{}}, 'skipWhen', '');
  for f = fieldnames(d)'
    if ~isfield(c, f{1}), c.(f{1}) = d.(f{1}); end
  end
end

% Runs the module; returns the outputs, or the error message.
function [ok, res] = attempt(c, args, nout)
  try
    if nout == 0
      feval(c.module, args{:});
      res = {};
    else
      res = cell(1, nout);
      [res{:}] = feval(c.module, args{:});
    end
    ok = true;
  catch err
    ok = false;
    res = err.message;
  end
end

function hit = names_any(msg, names)
  hit = false;
  for k = 1:numel(names)
    pat = ['(?<![A-Za-z0-9_.])', regexptranslate('escape', names{k}), '(?![A-Za-z0-9_])'];
    if ~isempty(regexp(msg, pat, 'once'))
      hit = true;
      return;
    end
  end
end

function in = in_scope(c, name)
  in = isempty(c.only) || any(strcmp(c.only, name));
end

function v = variant(label, args, nout, names)
  v = struct('label', label, 'args', {args}, 'nout', nout, 'names', {names});
end

function [i, f] = split_path(c, path)
  parts = strsplit(path, '.');
  i = find(strcmp(c.names, parts{1}));
  f = '';
  if numel(parts) > 1, f = parts{2}; end
end

function x = get_path(c, path)
  [i, f] = split_path(c, path);
  x = c.args{i};
  if ~isempty(f), x = x.(f); end
end

function args = set_path(c, path, x)
  [i, f] = split_path(c, path);
  args = c.args;
  if isempty(f)
    args{i} = x;
  else
    args{i}.(f) = x;
  end
end

function vs = derive(c)
  vs = {};
  n = numel(c.names);
  for i = 1:n
    name = c.names{i};
    a = c.args{i};
    if in_scope(c, name)
      vs = [vs, value_variants(c, name, a, any(strcmp(c.complexArgs, name)))];
    end
    if isstruct(a)
      for f = fieldnames(a)'
        path = [name, '.', f{1}];
        if ~in_scope(c, path) && ~in_scope(c, name), continue; end
        args = c.args;
        args{i} = rmfield(a, f{1});
        vs{end + 1} = variant([path, ' removed'], args, c.nout, {path});
        vs = [vs, value_variants(c, path, a.(f{1}), false)];
      end
    end
  end
  if isempty(c.only)
    % Too few and too many inputs, and every number of outputs below the valid one.
    for k = [0:n - 1, n + 1]
      args = [c.args(1:min(k, n)), repmat({0}, 1, k - n)];
      missing = c.names(min(k, n) + 1:end);
      vs{end + 1} = variant(sprintf('nargin = %d', k), args, c.nout, [{'requires'}, missing(1:min(1, end))]);
    end
    for k = 0:c.nout - 1
      vs{end + 1} = variant(sprintf('nargout = %d', k), c.args, k, {});
    end
  end
  % 2e9 fits the 32-bit range but no array of the call: it must be refused before anything is
  % sized by it.
  bad = {-1, 0.5, NaN, Inf, 1e12, 2e9};
  for p = c.counts
    for b = bad
      vs{end + 1} = variant(sprintf('%s = %g', p{1}, b{1}), set_path(c, p{1}, b{1}), c.nout, p);
    end
  end
  for r = 1:rows(c.indices)
    [p, hi] = deal(c.indices{r, 1}, c.indices{r, 3});
    for b = {0, -3, hi + 1, NaN}
      x = get_path(c, p);
      x(1) = b{1};
      vs{end + 1} = variant(sprintf('%s(1) = %g', p, b{1}), set_path(c, p, x), c.nout, {p});
    end
  end
  for p = c.slots
    x = get_path(c, p{1});
    x(1) = 7;
    vs{end + 1} = variant([p{1}, '(1) = 7'], set_path(c, p{1}, x), c.nout, p);
  end
end

% The class and shape variants of one argument or field.
function vs = value_variants(c, path, x, isComplex)
  vs = {};
  add = @(what, y) variant(sprintf('%s %s', path, what), set_path(c, path, y), c.nout, {path});
  if isstruct(x) || isempty(x)
    % A struct, or an empty argument, is replaced by non-empty values of every other class.
    vs = {add('as char', 'abc'), add('as logical', true), add('as int32', int32(1)), ...
          add('as single', single(1)), add('in a cell', {x}), add('as sparse', sparse(1)), ...
          add('as complex', 1i)};
    if ~isempty(x), vs{end + 1} = add('as []', []); end
    return;
  end
  vs{end + 1} = add('as char', char(97 * ones(size(x))));
  vs{end + 1} = add('as logical', true(size(x)));
  vs{end + 1} = add('as int32', int32(real(x)));
  vs{end + 1} = add('as single', single(x));
  vs{end + 1} = add('in a cell', {x});
  vs{end + 1} = add('in a struct', struct('value', x));
  vs{end + 1} = add('as sparse', sparse(reshape(x, rows(x), [])));
  if ~isComplex
    vs{end + 1} = add('as complex', complex(x, ones(size(x))));
  end
  % An empty array that keeps its columns: a 0 x K pair-table row still has K columns.
  vs{end + 1} = add(sprintf('as 0 x %d', max(1, columns(x))), zeros(0, max(1, columns(x))));
  if numel(x) <= 1
    vs{end + 1} = add('as []', []);
  else
    vs{end + 1} = add('emptied', []);
    vs{end + 1} = add('truncated to one element', x(1));
    if isrow(x)
      vs{end + 1} = add('as a column', x(:));
    else
      vs{end + 1} = add('as a row', x(:)');
    end
  end
end
