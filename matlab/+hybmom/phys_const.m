function cst = phys_const()
% PHYS_CONST  Medium constants of free space in SI units.
%   cst = hybmom.phys_const(): the medium constants struct of free space in SI units (F/m, H/m, m/s),
%   with eps0 = 1/(mu0 c0^2) so that the three are consistent, and empty material arrays (no
%   dielectric body).
%
%   See also hybmom.dielectric_geom, hybmat.
  mu0 = 4e-7 * pi;
  c0 = 299792458;
  cst = struct('epsilon', 1 / (mu0 * c0^2), 'mu', mu0, 'c', c0, 'Epsilon_r', [], 'tan_delta', []);
end
