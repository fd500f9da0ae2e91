% Checks a mixed problem end to end: a conducting sphere in a thin eps_r = 10 shell (the metal on the shell's inner surface) against the exact coated-sphere series at kb = 1.
% Fails with error() when the bistatic RCS is off by more than 5 % (it is 89 % off with the bound charge of the wrong sign), e.g. a sign or a unit of the coupling.
function test_dielectric_coated_sphere()
  if exist('surfmesh') ~= 3 || exist('bulkdrive') ~= 3
    disp('skipped: the metal mesh builder or bulkdrive is missing');
    return;
  end
  b = 0.05;
  er = 10;
  [P, T, t] = hybmom.dielectric_ball_mesh(10, b, [0; 0; 0], 8);
  geom = hybmom.build_geom(P, t);
  [G, cst] = hybmom.dielectric_geom(P, T, er, 0, geom);
  k = 1 / b;
  sol = hybmom.solve(geom, G, cst, k * cst.c / (2 * pi), struct('type', 'plane_wave'));
  X = sol.X;
  theta = linspace(0, pi, 19);
  [Fth, ~] = hybmom.dielectric_total_far_field(geom, G, cst, X, k * cst.c / (2 * pi), theta, 0);
  sigma = 4 * pi * abs(Fth).^2;
  S = hybmom.dielectric_sphere_series(k, b, er, 0, theta, 0.8 * b);
  err = norm(sigma - S.sigmaE) / norm(S.sigmaE);
  if ~(err < 0.05)
    error('coated sphere: E-plane RCS off by %.3g', err);
  end
end
