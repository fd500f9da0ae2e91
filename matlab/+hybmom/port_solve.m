function r = port_solve(geom, GEOM, cst, f, ports, varargin)
% PORT_SOLVE  Impedance, admittance and scattering matrices of voltage ports from one factorisation.
%   r = hybmom.port_solve(geom, GEOM, cst, f, ports, 'Z0', 50): geom the metal mesh, GEOM a
%   dielectric body (hybmom.dielectric_geom, built with geom for the coupling tables) or [],
%   cst the constants (hybmom.phys_const, or the one dielectric_geom returns), f the frequency
%   (Hz), ports P ports (hybmom.voltage_port). hybmat solves the P right-hand sides of
%   hybmom.port_rhs (each port driven alone at its voltage, the others shorted) in one call.
%   Fields of r (impedances in ohms, currents in amperes):
%     f, omega, Z0      the frequency, 2 pi f and the reference impedance of S (default 50)
%     X                 N x P hybmat solutions, column q port q alone (metal rows I/(j omega))
%     Iport             P x P port currents, column q port q alone
%     Y, Z, S           admittance Y(p,q) = Iport(p,q) / V_q, impedance inv(Y) and scattering
%                       matrix (1 - Z0 Y)(1 + Z0 Y)^-1 for the reference impedance Z0
%     Zin               P x 1 input impedance of each port alone, the others shorted: 1 / Y(p,p)
%     voltage           P x 1 port voltages; all ports driven together at them:
%     Xall              N x 1 solution (the sum of the columns of X)
%     Iall, Zactive     P x 1 port currents Y V and active impedances V ./ (Y V)
%     Pin               P x 1 input power 1/2 Re(V conj(I)) per port (W), and Pin_total its sum
%   Y is symmetric (reciprocity) because the moment matrix is.
Z0 = 50;
for k = 1:2:numel(varargin)
  switch lower(varargin{k})
    case 'z0', Z0 = varargin{k + 1};
    otherwise, error('port_solve: unknown option ''%s'' (Z0)', varargin{k});
  end
end
if isstruct(ports), ports = num2cell(ports(:).'); end
np = numel(ports);
omega = 2 * pi * f;
V = hybmom.port_rhs(geom, GEOM, ports);
X = hybmat(geom, GEOM, cst, omega, 0, 1, V);
nm = double(geom.EdgesTotal);
r = hybmom.port_network(ports, X, nm, omega, Z0);
r.f = f;
end
