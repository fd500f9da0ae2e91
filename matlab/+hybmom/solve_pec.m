% [I, X] = hybmom.solve_pec(geom, cst, f, E): the surface current of a perfectly conducting body meshed
% in geom under the incident field E (3 x NT at the centroids, e.g. from hybmom.plane_wave), at the real
% frequency f (Hz). hybmat's metal block is j omega times the Galerkin electric-field operator and
% sheetdrive gives <f_m, E>, so hybmat returns X = I / (j omega); the physical current that
% radprobe and hybmom.far_field take is I = j omega X. No sign changes anywhere.
% It fills with the accurate rule for the far triangle pairs (cst.AccurateFill = true) unless cst
% sets AccurateFill itself; hybmat alone keeps the one-point rule unless asked.
function [I, X] = solve_pec(geom, cst, f, E)
  if ~isfield(cst, 'AccurateFill') || isempty(cst.AccurateFill)
    cst.AccurateFill = true;
  end
  omega = 2 * pi * f;
  V = sheetdrive(geom, E);
  X = hybmat(geom, [], cst, omega, 0, 1, V);
  I = 1j * omega * X;
end
