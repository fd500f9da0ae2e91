function r = port_network(ports, X, nm, omega, Z0)
% PORT_NETWORK  Port matrices from the hybmat solutions of the ports driven one at a time.
%   r = hybmom.port_network(ports, X, nm, omega, Z0): X (N x P) column q the solution for port q
%   alone at its voltage, nm the number of metal unknowns (the first rows of X), omega in rad/s,
%   Z0 the reference impedance (ohms). The fields of r are those of hybmom.port_solve.
%
%   See also hybmat, hybmom.port_solve.
if isstruct(ports), ports = num2cell(ports(:).'); end
np = numel(ports);
v = zeros(np, 1);
for q = 1:np, v(q) = ports{q}.voltage; end
Ip = hybmom.port_current(ports, 1j * omega * X(1:nm, :));
Y = Ip ./ v.';
r.omega = omega;
r.Z0 = Z0;
r.X = X;
r.Iport = Ip;
r.Y = Y;
r.Z = inv(Y);
r.S = (eye(np) - Z0 * Y) / (eye(np) + Z0 * Y);
r.Zin = 1 ./ diag(Y);
r.voltage = v;
r.Xall = sum(X, 2);
r.Iall = Y * v;
r.Zactive = v ./ r.Iall;
r.Pin = 0.5 * real(v .* conj(r.Iall));
r.Pin_total = sum(r.Pin);
end
