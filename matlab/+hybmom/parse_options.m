function opts = parse_options(opts, args, caller)
% PARSE_OPTIONS  Name-value pairs into a struct of defaults: opts = hybmom.parse_options(defaults,
%   args, caller). Names match the fields of defaults without regard to case; an unknown name is
%   an error naming the caller and the known names.
%
%   See also hybmom.solve, hybmom.rcs_sweep.
if mod(numel(args), 2) ~= 0
  error('%s: options come in name-value pairs', caller);
end
names = fieldnames(opts);
for q = 1:2:numel(args)
  name = args{q};
  hit = [];
  if ischar(name)
    hit = find(strcmpi(names, name), 1);
  end
  if isempty(hit)
    if ~ischar(name), name = '(not text)'; end
    error('%s: unknown option %s; the options are %s', caller, name, strjoin(names.', ', '));
  end
  opts.(names{hit}) = args{q + 1};
end
end

