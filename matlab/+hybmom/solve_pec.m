function [I, X] = solve_pec(geom, cst, f, E)
% SOLVE_PEC  Surface current of a perfectly conducting body under an incident field.
%   [I, X] = hybmom.solve_pec(geom, cst, f, E): the surface current of a perfectly conducting body meshed
%   in geom under the incident field E (3 x NT at the centroids, e.g. from hybmom.plane_wave), at the real
%   frequency f (Hz). hybmat's metal block is j omega times the Galerkin electric-field operator and
%   sheetdrive gives <f_m, E>, so hybmat returns X = I / (j omega); the physical current that
%   radprobe and hybmom.far_field take is I = j omega X. No sign changes anywhere.
%
%   See also hybmat, sheetdrive, hybmom.plane_wave, hybmom.far_field.
  omega = 2 * pi * f;
  V = sheetdrive(geom, E);
  X = hybmat(geom, [], cst, omega, 0, 1, V);
  I = 1j * omega * X;
end
