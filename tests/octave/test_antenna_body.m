% Checks absorbed and radiated power with lossy bodies: a lossy sphere under a plane wave against
% the exact series, and a dipole beside a head-sized lossy sphere against energy conservation.
function test_antenna_body()
  warning('off', 'hybmom:coarseMesh');   % coarse bodies on purpose: seconds, not minutes
  % Absorbed power of a lossy sphere (ka = 1, eps_r 4, tan_delta 0.5) from the flux of D, and
  % the scattered power from the far field over the sphere, against the series: the absorption
  % cross section C_ext - C_sca and C_sca, times the incident intensity 1 / (2 eta). Both
  % converge as h^2 on the small mesher's balls; the extrapolation of two meshes is compared.
  a = 0.05;
  k = 1 / a;
  er = 4;
  td = 0.5;
  S = hybmom.dielectric_sphere_series(k, a, er, td, 0);
  n = (1:numel(S.a))';
  Csca = 2 * pi / k^2 * sum((2 * n + 1) .* (abs(S.a).^2 + abs(S.b).^2));
  Cext = 2 * pi / k^2 * sum((2 * n + 1) .* real(S.a + S.b));
  eta = 119.9169832 * pi;
  sizes = [4 6];
  Pabs = zeros(1, 2);
  Psca = zeros(1, 2);
  for q = 1:2
    [Pt, T] = hybmom.dielectric_ball_mesh(sizes(q), a);
    [GEOM, cst] = hybmom.dielectric_geom(Pt, T, er, td);
    f = k * cst.c / (2 * pi);
    sol = hybmom.solve([], GEOM, cst, f, struct('type', 'plane_wave'));   % x exp(-j k z)
    X = sol.X;
    Pabs(q) = hybmom.absorbed_power(GEOM, cst, X, f);
    Psca(q) = hybmom.radiated_power([], GEOM, cst, X, f);
  end
  h2 = 1 ./ sizes.^2;
  extrapolate = @(p) (p(2) * h2(1) - p(1) * h2(2)) / (h2(1) - h2(2));
  eabs = extrapolate(Pabs) / ((Cext - Csca) / (2 * eta)) - 1;
  esca = extrapolate(Psca) / (Csca / (2 * eta)) - 1;
  fprintf('lossy sphere: absorbed %.2g, scattered %.2g off the series (extrapolated)\n', eabs, esca);
  assert(abs(eabs) < 0.02 && abs(esca) < 0.02, 'absorbed and scattered power vs series');

  % A half-wave strip dipole at 900 MHz, 1.5 cm from a sphere of radius 10 cm, eps_r 41.5 and
  % sigma 0.97 S/m: the power the port takes in is radiated or absorbed.
  [P, t, Pt, T, er, td] = head_dipole(6);
  geom = hybmom.build_geom(P, t);
  [GEOM, cst] = hybmom.dielectric_geom(Pt, T, er, td, geom);
  f = 900e6;
  port = hybmom.voltage_port(geom, 'plane', [0 0 0], [0 0 1]);
  r = hybmom.port_solve(geom, GEOM, cst, f, port);
  nm = geom.EdgesTotal;
  Prad = hybmom.radiated_power(geom, GEOM, cst, r.X, f);
  Pb = hybmom.absorbed_power(GEOM, cst, r.X(nm + 1:end), f);
  fprintf('dipole by the head: P_rad + P_abs = %.4f P_in, absorbed %.3f of P_in\n', ...
          (Prad + Pb) / r.Pin_total, Pb / r.Pin_total);
  assert(abs((Prad + Pb) / r.Pin_total - 1) < 0.02, 'power balance with the lossy body');
  assert(real(r.Zin) > 0 && Pb > 0.2 * r.Pin_total);
end
