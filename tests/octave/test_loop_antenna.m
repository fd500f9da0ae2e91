% Checks a gap-fed strip loop against the small-loop radiation resistance 20 pi^2 (k b)^4 and the
% power balance; fails when the resistance, the balance or the loop-averaged current is off.
function test_loop_antenna()
  cst = hybmom.phys_const();
  b = 0.1;                          % mean radius (m)
  w = 0.005;                        % strip width (m)
  nphi = 48;
  [P, t] = hybmom.annulus_mesh(b - w / 2, b + w / 2, 1, nphi);
  geom = hybmom.build_geom(P, t);
  port = hybmom.voltage_port(geom, 'line', [b - w / 2, 0, 0], [b + w / 2, 0, 0], ...
                             'Direction', [0 1 0]);
  % The current through every radial cut of the strip, to average it over the loop.
  cuts = cell(1, nphi);
  for q = 1:nphi
    u = [cos(2 * pi * (q - 1) / nphi), sin(2 * pi * (q - 1) / nphi), 0];
    cuts{q} = hybmom.voltage_port(geom, 'line', (b - w / 2) * u, (b + w / 2) * u, ...
                                  'Direction', [-u(2), u(1), 0]);
  end
  kbs = [0.02 0.05 0.2];
  Rin = zeros(size(kbs));
  Ravg = zeros(size(kbs));
  model = zeros(size(kbs));
  phi = 2 * pi * (0:nphi - 1) / nphi;
  eta = sqrt(cst.mu / cst.epsilon);
  for q = 1:numel(kbs)
    f = kbs(q) * cst.c / (2 * pi * b);
    r = hybmom.port_solve(geom, [], cst, f, port);
    Prad = hybmom.radiated_power(geom, [], cst, r.X, f);
    assert(abs(Prad / r.Pin_total - 1) < 0.01, 'power balance of the loop');
    Icut = hybmom.port_current(cuts, 1j * 2 * pi * f * r.X);
    assert(abs(Icut(1) - r.Iport) < 1e-12 * abs(r.Iport));
    Rin(q) = real(r.Zin) / (20 * pi^2 * kbs(q)^4);
    Ravg(q) = 2 * Prad / abs(mean(Icut))^2 / (20 * pi^2 * kbs(q)^4);
    % The same power from two multipoles: the uniform part I0 of the current (the loop's exact
    % uniform-current power, 60 pi^2 kb int_0^2kb J_2) and its cos(phi) part I1, whose charge is
    % an electric dipole pi b I1 / (j omega): |I1 / I0|^2 / (kb)^2 times the loop's power.
    I1 = 2 * mean(Icut(:).' .* cos(phi));
    model(q) = eta * pi / 2 * kbs(q) * integral(@(x) besselj(2, x), 0, 2 * kbs(q)) / ...
               (20 * pi^2 * kbs(q)^4) + abs(I1 / mean(Icut))^2 / kbs(q)^2 * eta / (120 * pi);
  end
  fprintf('loop: R_in / formula %s, 2 P_rad / |I_avg|^2 / formula %s at kb %s\n', ...
          mat2str(Rin, 4), mat2str(Ravg, 4), mat2str(kbs));
  assert(abs(Rin(1) - 1) < 0.01 && abs(Rin(2) - 1) < 0.04, 'small loop resistance');
  assert(abs(Ravg(2) - 1) < 0.01, 'radiation per loop-averaged current');
  % At kb = 0.2 the current is far from uniform (larger opposite the gap than at it): the input
  % resistance departs from the formula much more than the power per averaged current does.
  assert(Rin(3) > 1.3 && abs(Ravg(3) - 1) < 0.25 && Ravg(3) < Rin(3));
  assert(all(abs(Ravg ./ model - 1) < 0.01), 'the two-multipole account of the departure');
end
