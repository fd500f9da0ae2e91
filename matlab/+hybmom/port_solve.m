function r = port_solve(geom, GEOM, cst, f, ports, varargin)
% PORT_SOLVE  Impedance, admittance and scattering matrices of voltage ports from one factorisation.
%   r = hybmom.port_solve(geom, GEOM, cst, f, ports, 'Z0', 50): geom the metal mesh, GEOM a
%   dielectric body (hybmom.dielectric_geom, built with geom for the coupling tables) or [],
%   cst the constants (hybmom.phys_const, or the one dielectric_geom returns), f the frequency
%   (Hz), ports P ports (hybmom.voltage_port). hybmom.solve solves the P right-hand sides of
%   hybmom.port_rhs (each port driven alone at its voltage, the others shorted) from one
%   factorisation (with its defaults, e.g. cst.AccurateFill; 'Progress' is passed on).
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
%
%   See also hybmom.dielectric_geom, hybmom.phys_const, hybmom.voltage_port, hybmom.solve, hybmom.port_rhs.
opts = hybmom.parse_options(struct('Z0', 50, 'Progress', false), varargin, 'port_solve');
if isstruct(ports), ports = num2cell(ports(:).'); end
if isempty(geom)
  error('port_solve: voltage ports need a metal mesh geom');
end
sol = hybmom.solve(geom, GEOM, cst, f, ports, 'Progress', opts.Progress);
r = hybmom.port_network(ports, sol.X, double(geom.EdgesTotal), sol.omega, opts.Z0);
r.f = f;
end
