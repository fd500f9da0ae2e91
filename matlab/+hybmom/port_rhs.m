function V = port_rhs(geom, GEOM, ports, together)
% PORT_RHS  Right-hand sides of hybmat for delta-gap voltage ports.
%   V = hybmom.port_rhs(geom, GEOM, ports): ports one port (hybmom.voltage_port), a struct array
%   or a cell array of them; V is N x K complex (N = geom.EdgesTotal + GEOM.EdgesTotal, metal rows
%   first, GEOM [] without a body), column q port q alone at its voltage: the entries
%   V_m = signs_m * voltage * lengths_m on its edges and zero elsewhere (the other ports shorted,
%   the body undriven).
%   V = hybmom.port_rhs(geom, GEOM, ports, 'together'): one column, every port at its voltage.
%
%   See also hybmat, hybmom.voltage_port.
ports = port_list(ports);
[nm, nd] = hybmom.unknown_counts(geom, GEOM);
V = complex(zeros(nm + nd, numel(ports)));
for q = 1:numel(ports)
  p = ports{q};
  if any(p.edges > nm)
    error('port_rhs: port %d names edge %d; the mesh has %d', q, max(p.edges), nm);
  end
  V(p.edges, q) = p.signs(:) .* p.lengths(:) * p.voltage;
end
if nargin > 3 && strcmpi(together, 'together')
  V = sum(V, 2);
end
end

function list = port_list(ports)
if isstruct(ports)
  list = num2cell(ports(:).');
elseif iscell(ports)
  list = ports(:).';
else
  error('port_rhs: give a port struct, a struct array or a cell array of them');
end
if isempty(list), error('port_rhs: the list of ports is empty'); end
for q = 1:numel(list)
  if ~isstruct(list{q}) || ~isfield(list{q}, 'type') || ~strcmp(list{q}.type, 'port')
    error('port_rhs: entry %d is not a port (hybmom.voltage_port)', q);
  end
end
end
