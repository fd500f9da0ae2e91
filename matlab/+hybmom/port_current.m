function Ip = port_current(ports, I)
% PORT_CURRENT  Current through the gaps of voltage ports.
%   Ip = hybmom.port_current(ports, I): ports as for hybmom.port_rhs (P ports), I the metal
%   currents (Nm x K, amperes per metre of edge: I = j omega X of a hybmat solution X, its
%   first Nm rows); Ip (P x K, amperes) the current flowing along each port's feed direction:
%   the sum over its edges of signs_m * lengths_m * I_m.
%
%   See also hybmom.port_rhs, hybmat.
if isstruct(ports), ports = num2cell(ports(:).'); end
Ip = complex(zeros(numel(ports), size(I, 2)));
for q = 1:numel(ports)
  p = ports{q};
  Ip(q, :) = (p.signs(:) .* p.lengths(:)).' * I(p.edges, :);
end
end
