% Checks delta-gap voltage ports on strip dipoles: the impedance against Hallen's equation for the
% equivalent wire (radius w/4), the power balance, reciprocity, renumbering, and the port errors.
function test_voltage_ports()
  cst = hybmom.phys_const();
  f = cst.c;                       % wavelength 1 m
  w = 0.01;
  [P, t] = hybmom.plate_mesh(0.5, w, 40, 2);
  geom = hybmom.build_geom(P, t);
  port = hybmom.voltage_port(geom, 'plane', [0 0 0], [1 0 0]);
  assert(numel(port.edges) == 2 && all(abs(port.lengths - w / 2) < 1e-15));

  % sheetdrive's convention: a uniform field V0/Delta along the feed direction, Delta the spacing
  % of the two centroids of a gap edge along it, gives that edge the entry signs V0 length.
  V = hybmom.port_rhs(geom, [], port);
  d = geom.PointsFC(:, geom.TriM(port.edges)) - geom.PointsFC(:, geom.TriP(port.edges));
  Delta = abs(d(1, :));
  for q = 1:numel(port.edges)
    Vs = sheetdrive(geom, repmat(complex([1 / Delta(q); 0; 0]), 1, geom.TrianglesTotal));
    assert(abs(Vs(port.edges(q)) - V(port.edges(q))) < 1e-14, 'sheetdrive convention');
  end
  assert(nnz(V) == 2);

  % Impedance at L = lambda/2 against Hallen's equation of a tube of radius w/4 on the same
  % segments (an independent method); the sign shows in Re Z > 0 and the factor in the power
  % balance: the far field over the sphere carries the power the port takes in.
  r = hybmom.port_solve(geom, [], cst, f, port);
  Zh = thin_wire_dipole(0.5, w / 4, 2 * pi, 40);
  fprintf('strip dipole: Z = %.2f %+.2fj, Hallen %.2f %+.2fj\n', real(r.Zin), imag(r.Zin), ...
          real(Zh), imag(Zh));
  assert(abs(real(r.Zin) - real(Zh)) < 0.02 * real(Zh), 'resistance vs Hallen');
  assert(abs(imag(r.Zin) - imag(Zh)) < 5, 'reactance vs Hallen');
  [Prad, pat] = hybmom.radiated_power(geom, [], cst, r.X, f);
  assert(abs(Prad / r.Pin_total - 1) < 0.01, 'power balance');
  % A finer rule changes nothing: the default one is exact for the band limit.
  assert(abs(hybmom.radiated_power(geom, [], cst, r.X, f, 2 * pat.L) / Prad - 1) < 1e-10);
  D = hybmom.gain_pattern(geom, [], cst, r.X, f, pi / 2, pi / 2, Prad, r.Pin_total);
  assert(abs(D - 2.15) < 0.1, 'broadside directivity');

  % Reciprocity between sending and receiving, port and plane wave in one solve: the
  % short-circuit current of the port under a wave E0 pol exp(j k rhat . r) arriving from rhat
  % and the far field F the port sends there with V0 obey V0 I_sc = 4 pi j / (omega mu) E0
  % pol . F (exact here, where the plane wave and the 'direct' far field use one centroid rule).
  [rhat, that, phat] = hybmom.far_field_directions(1.1, 0.7);
  wave = struct('type', 'plane_wave', 'direction', -rhat', 'polarisation', that');
  sol = hybmom.solve(geom, [], cst, f, {port, wave});
  [Fth, Fph] = hybmom.far_field(cst, geom, sol.I(:, 1), f, 1.1, 0.7); % the excitation's rule
  Isc = hybmom.port_current(port, sol.I(:, 2));
  sent = 4j * pi / (2 * pi * f * cst.mu) * (that' * (Fth * that + Fph * phat));
  assert(abs(port.voltage * Isc - sent) < 1e-12 * abs(sent), 'send-receive reciprocity');

  % The same port from an edge list in another order, with the orientation given by signs or by
  % the reversed feed direction, and a negative voltage: the same impedance.
  flip = hybmom.voltage_port(geom, 'edges', fliplr(port.edges), 'Signs', -fliplr(port.signs), ...
                             'Voltage', -2);
  assert(isequal(flip.edges, port.edges) && isequal(flip.signs, -port.signs));
  r2 = hybmom.port_solve(geom, [], cst, f, flip);
  assert(abs(r2.Zin - r.Zin) < 1e-10 * abs(r.Zin));
  rev = hybmom.voltage_port(geom, 'line', [0 -w 0], [0 w 0], 'Direction', [-1 0 0]);
  r4 = hybmom.port_solve(geom, [], cst, f, rev);
  assert(abs(r4.Zin - r.Zin) < 1e-10 * abs(r.Zin));

  % Renumbered vertices and triangles: every edge gets another number and possibly the other
  % orientation; the impedance stays to rounding. Rotating the vertices of every triangle as well
  % changes the static pair integrals within their accuracy (about 1e-7), hence the looser bound.
  shuffle = @(n, step) mod((0:n - 1) * step, n) + 1;   % a permutation when gcd(step, n) = 1
  np = size(P, 2);
  nt = size(t, 2);
  assert(gcd(37, np) == 1 && gcd(41, nt) == 1);
  pv = shuffle(np, 37);
  inv = zeros(1, np);
  inv(pv) = 1:np;
  tr = inv(t(:, shuffle(nt, 41)));
  bound = [1e-9 1e-5];
  for rot = 0:1
    g2 = hybmom.build_geom(P(:, pv), tr(1 + mod((0:2) + rot, 3), :));
    r3 = hybmom.port_solve(g2, [], cst, f, hybmom.voltage_port(g2, 'plane', [0 0 0], [1 0 0]));
    assert(abs(r3.Zin - r.Zin) < bound(rot + 1) * abs(r.Zin), 'renumbering');
  end

  % Two parallel dipoles 0.2 lambda apart: a symmetric admittance matrix (reciprocity), the
  % input impedances equal by symmetry, S from Y, and the ports driven together. (The two strips
  % differ in which triangle pairs at exactly the near-pair distance enter the static table, a
  % tie that rounding of the shifted coordinates decides: that moves Z by about 1e-4.)
  [P2, t2] = hybmom.plate_mesh(0.5, w, 20, 2);
  Pb = [P2, P2 + [0; 0.2; 0]];
  tb = [t2, t2 + size(P2, 2)];
  gb = hybmom.build_geom(Pb, tb);
  p1 = hybmom.voltage_port(gb, 'plane', [0 0 0], [1 0 0], 'Radius', 0.05);
  p2 = hybmom.voltage_port(gb, 'plane', [0 0.2 0], [1 0 0], 'Radius', 0.05, 'Voltage', 1j);
  rb = hybmom.port_solve(gb, [], cst, f, {p1, p2});
  assert(abs(rb.Y(1, 2) - rb.Y(2, 1)) < 1e-10 * abs(rb.Y(1, 2)), 'reciprocity');
  assert(abs(rb.Zin(1) - rb.Zin(2)) < 1e-3 * abs(rb.Zin(1)));
  Z0 = rb.Z0;
  assert(norm(rb.S - (rb.Z - Z0 * eye(2)) / (rb.Z + Z0 * eye(2))) < 1e-10);
  Pr = hybmom.radiated_power(gb, [], cst, rb.Xall, f);
  assert(abs(Pr / rb.Pin_total - 1) < 0.01, 'two-port power balance');

  % Errors name what is wrong.
  expect_error(@() hybmom.voltage_port(geom, 'plane', [0.001 0 0], [1 0 0]), ...
               'voltage_port: no interior edge lies in the plane');
  expect_error(@() hybmom.voltage_port(geom, 'edges', port.edges), ...
               'voltage_port: give the feed direction');
  expect_error(@() hybmom.voltage_port(geom, 'edges', port.edges, 'Direction', [0 0 1]), ...
               'voltage_port: edge');
  expect_error(@() hybmom.voltage_port(geom, 'edges', [1 1], 'Direction', [1 0 0]), ...
               'voltage_port: an edge is listed twice');
  expect_error(@() hybmom.voltage_port(geom, 'edges', 0, 'Direction', [1 0 0]), ...
               'voltage_port: edge numbers');
  expect_error(@() hybmom.port_rhs(geom, [], struct('type', 'plane_wave')), ...
               'port_rhs: entry 1 is not a port');
end
