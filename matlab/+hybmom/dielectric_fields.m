function [D, Pol, E] = dielectric_fields(GEOM, cst, X)
% DIELECTRIC_FIELDS  Flux density, polarisation and field per tetrahedron of a hybmat solution.
%   [D, Pol, E] = hybmom.dielectric_fields(GEOM, cst, X): X holds the dielectric unknowns (the entries
%   after the metal ones of a hybmat solution, the flux of D in coulombs). D_t = sum over the slots
%   of X(EdgesTN) * BasisTC, Pol_t = kappa_t D_t and E_t = D_t / (epsilon eps_c,t), 3 x Nt each.
%
%   See also hybmom.dielectric_geom, hybmat.
nt = GEOM.TetrahedraTotal;
D = zeros(3, nt);
tc = reshape(GEOM.BasisTC, 3, 6, nt);
for s = 1:6
  used = GEOM.EdgesTNI >= s;
  idx = GEOM.EdgesTN(s, used);
  D(:, used) = D(:, used) + reshape(tc(:, s, used), 3, []) .* reshape(X(idx), 1, []);
end
kappa = complex(GEOM.Contrast_real, GEOM.Contrast_imag);
Pol = D .* kappa;
epsc = cst.Epsilon_r(1:nt) .* (1 - 1j * cst.tan_delta(1:nt));
E = D ./ (cst.epsilon * epsc);
end
