% r = plane_wave_response(geom, GEOM, cst, a, ka, wave): the projection V.' X of the plane wave
% `wave` (an excitation struct) on the hybmat solution it excites at the complex ka (a the length
% that ka is made with, geom or GEOM possibly []). It has a pole at every natural resonance the
% wave excites and stays finite as ka -> 0, so 1 / r is what resonance_zero looks for.
function r = plane_wave_response(geom, GEOM, cst, a, ka, wave)
  f = ka * cst.c / (2 * pi * a);
  V = hybmom.excitation_rhs(geom, GEOM, cst, f, wave);
  r = V.' * hybmat(geom, GEOM, cst, real(ka) * cst.c / a, imag(ka) * cst.c / a, 1, V);
end
