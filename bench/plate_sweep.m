% Times the monostatic RCS sweep of a 2048-triangle plate over 18 angles: one solve per angle
% (a fill and a factorisation each, as a hand-written loop does) against hybmom.rcs_sweep (one
% fill, one factorisation, 18 right-hand sides), and checks that both give the same RCS.
% Run after the build:  octave-cli -q --eval "addpath('build/modules', 'matlab', 'bench'); plate_sweep"
function plate_sweep()
  cst = hybmom.phys_const();
  f = 300e6;                                   % plate 2 x 2 wavelengths, 16 cells per wavelength
  L = 2 * cst.c / f;
  [P, t] = hybmom.plate_mesh(L, L, 32, 32);
  geom = hybmom.build_geom(P, t);
  th = linspace(0, 85, 18) * pi / 180;
  fprintf('plate %.2f m, %d triangles, %d unknowns, %d angles\n', L, geom.TrianglesTotal, ...
          geom.EdgesTotal, numel(th));
  t0 = tic;
  s1 = zeros(size(th));
  for j = 1:numel(th)
    sol = hybmom.solve(geom, [], cst, f, hybmom.incoming_wave(th(j), 0, 'theta'), 'Progress', false);
    [Ft, ~] = hybmom.far_field(cst, geom, sol.I, f, th(j), 0);
    s1(j) = 4 * pi * abs(Ft)^2;
  end
  before = toc(t0);
  t0 = tic;
  res = hybmom.rcs_sweep(geom, [], cst, f, 'monostatic', th, 0, 'Polarisation', 'theta');
  after = toc(t0);
  fprintf('one solve per angle: %.1f s; one factorisation: %.1f s (%.1f times faster); ', ...
          before, after, before / after);
  fprintf('largest RCS difference %.1e relative\n', max(abs(res.sigma_tt - s1) ./ s1));
end
