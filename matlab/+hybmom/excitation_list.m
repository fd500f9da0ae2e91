function list = excitation_list(excitation)
% EXCITATION_LIST  Excitations as a 1 x K cell of checked structs (plane-wave defaults filled in).
%   list = hybmom.excitation_list(excitation): excitation one struct, a struct array or a cell array.
%
%   See also hybmom.excitation_rhs, hybmom.solve.
if isstruct(excitation)
  list = num2cell(excitation(:).');
elseif iscell(excitation)
  list = excitation(:).';
else
  error('excitation: give a struct, a struct array or a cell array of structs');
end
if isempty(list)
  error('excitation: the list of excitations is empty');
end
for q = 1:numel(list)
  list{q} = hybmom.plane_wave_defaults(list{q});
end
end
