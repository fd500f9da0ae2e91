function [Pabs, density] = absorbed_power(GEOM, cst, X, f)
% ABSORBED_POWER  Power absorbed in the lossy tetrahedra of a dielectric body.
%   [Pabs, density] = hybmom.absorbed_power(GEOM, cst, X, f): X the dielectric unknowns of a hybmat
%   solution (the entries after the metal ones; the flux of D in coulombs) at frequency f (Hz).
%   In tetrahedron t, E_t = D_t / (eps0 eps_c) with eps_c = Epsilon_r (1 - j tan_delta)
%   (hybmom.dielectric_fields); the polarisation current J = j omega (D - eps0 E) does the work
%   1/2 Re(J . conj(E)) = 1/2 omega eps0 Epsilon_r tan_delta |E|^2 per volume, so
%   density (1 x Nt, W/m^3) = 1/2 omega eps0 eps_r'' |E_t|^2, eps_r'' = Epsilon_r tan_delta
%   (= sigma / (omega eps0) for a conductivity sigma), and Pabs = sum of density * VolumeT (W).
%
%   See also hybmat, hybmom.dielectric_fields.
[~, ~, E] = hybmom.dielectric_fields(GEOM, cst, X);
nt = GEOM.TetrahedraTotal;
epsi = cst.Epsilon_r(1:nt) .* cst.tan_delta(1:nt);
density = 0.5 * 2 * pi * f * cst.epsilon * epsi .* sum(abs(E).^2, 1);
Pabs = density * GEOM.VolumeT(:);
end
