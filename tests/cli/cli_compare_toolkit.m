% Runs four jobs through hybmom and computes the same outputs through the toolkit (read_gmsh,
% build_geom, dielectric_geom, solve, solution_far_field, incoming_wave, near_field, hybmat,
% voltage_port, port_solve, radiated_power, gain_pattern): a conducting sphere in a lossy shell
% (every output of a mixed body), near fields of a PEC sphere, a conducting shell whose loss
% tangent follows the frequency, and two voltage ports on a strip dipole beside a plane wave. Fails when any output differs by more than 1e-12 of its largest value.
function cli_compare_toolkit(hybmom_bin, ~, testdir)
  data = fullfile(testdir, 'data');
  out = tempname();
  for job = {'mixed.toml', 'near.toml', 'conductive.toml', 'ports.toml', 'mixed_port.toml'}
    [status, log] = system(sprintf('"%s" run --quiet -o "%s" "%s"', hybmom_bin, out, ...
                                   fullfile(data, job{1})));
    if status ~= 0
      error('hybmom failed on %s (exit %d):\n%s', job{1}, status, log);
    end
  end
  worst = 0;
  warning('off', 'hybmom:coarseMesh');  % the shell is coarse on purpose: the test is of agreement

  % The mixed body, meshed in cm: the metal group "core" (1), the shell (group 2).
  m = hybmom.read_gmsh(fullfile(data, 'mixed.msh'));
  [Pm, tm] = compact(m.P, m.t(1:3, m.t(4, :) == 1));
  [Pd, Td] = compact(m.P, m.T(1:4, m.T(5, :) == 2));
  geom = hybmom.build_geom(Pm * 0.01, tm, 'OrderM', 6, 'NearFactor', 1.5);
  [G, cst] = hybmom.dielectric_geom(Pd * 0.01, Td, 3.5, 0.2, geom, 12);
  accurate = cst;
  accurate.AccurateFill = true;
  x = load(fullfile(out, 'x.mat'));
  b = load(fullfile(out, 'bistatic.mat'));
  ff = load(fullfile(out, 'far.mat'));
  mono = load(fullfile(out, 'mono.mat'));
  rc = load(fullfile(out, 'rc.mat'));
  rr = load(fullfile(out, 'rcrect.mat'));
  worst = max(worst, differ('metal mesh', x.metal_P, Pm * 0.01));
  worst = max(worst, differ('body mesh', x.body_T, Td));
  nm = load(fullfile(out, 'near_mixed.mat'));
  for q = 1:numel(x.frequency)
    f = x.frequency(q);
    sol = hybmom.solve(geom, G, cst, f, waves(x), 'Progress', false);
    worst = max(worst, differ('X', x.X(:, :, q), sol.X));
    [Ft, Fp] = hybmom.solution_far_field(geom, G, cst, sol, b.theta, b.phi);
    worst = max(worst, differ('bistatic F_theta', b.F_theta(:, :, q), Ft));
    worst = max(worst, differ('bistatic F_phi', b.F_phi(:, :, q), Fp));
    for w = 1:size(x.direction, 2)
      s = hybmom.bistatic_rcs(Ft(:, w), Fp(:, w), x.amplitude(w));
      worst = max(worst, differ('rcs', b.rcs(:, w, q), s));
      nf = hybmom.near_field(geom, G, cst, sol, nm.points, 'Column', w, 'Incident', false);
      worst = max(worst, differ('near E (mixed)', nm.E(:, :, w, q), nf.E));
      worst = max(worst, differ('near H (mixed)', nm.H(:, :, w, q), nf.H));
    end
    [Ft, Fp] = hybmom.solution_far_field(geom, G, cst, sol, ff.theta, ff.phi);
    worst = max(worst, differ('far field', [ff.F_theta(:, :, q); ff.F_phi(:, :, q)], [Ft; Fp]));
    solm = hybmom.solve(geom, G, cst, f, hybmom.incoming_wave(mono.theta, mono.phi, 'phi'), ...
                        'Progress', false);
    for i = 1:numel(mono.theta)
      [Ft, Fp] = hybmom.solution_far_field(geom, G, cst, solm, mono.theta(i), mono.phi(i), i);
      worst = max(worst, differ('monostatic', [mono.F_theta(i, q); mono.F_phi(i, q)], [Ft; Fp]));
      worst = max(worst, differ('monostatic rcs', mono.rcs(i, q), hybmom.bistatic_rcs(Ft, Fp)));
    end
    % The job-file program fills as hybmom.solve does: with the accurate rule.
    worst = max(worst, differ('rcond', rc.rcond(q), hybmat(geom, G, accurate, 2 * pi * f, 0, 0)));
  end
  for i = 1:numel(rr.frequency_re)
    for j = 1:numel(rr.frequency_im)
      r = hybmat(geom, G, accurate, 2 * pi * rr.frequency_re(i), 2 * pi * rr.frequency_im(j), 0);
      worst = max(worst, differ('rcond rectangle', rr.rcond(i, j), r));
    end
  end

  % A port on the seam of the core (its edges in the plane y = 0) inside the lossy shell.
  pr = load(fullfile(out, 'mixed_port.mat'));
  g = load(fullfile(out, 'mixed_gain.mat'));
  x = load(fullfile(out, 'mixed_port_x.mat'));
  port = hybmom.voltage_port(geom, 'plane', [0 0 0], [0 1 0]);
  worst = max(worst, differ('port edges beside a body', pr.edges(2:4, :), ...
                            [port.edges; port.signs; port.lengths]));
  f = pr.frequency;
  r = hybmom.port_solve(geom, G, cst, f, port, 'Z0', 50);
  worst = max(worst, differ('Zin beside a body', pr.Zin, r.Zin));
  worst = max(worst, differ('S beside a body', pr.S, r.S));
  worst = max(worst, differ('X of a port beside a body', x.X, r.Xall));
  Prad = hybmom.radiated_power(geom, G, cst, r.Xall, f);
  [D, Gp, U] = hybmom.gain_pattern(geom, G, cst, r.Xall, f, g.theta, g.phi, Prad, r.Pin_total);
  worst = max(worst, differ('radiated power beside a body', g.Prad, Prad));
  worst = max(worst, differ('gain beside a body', [g.D; g.G; g.U], [D(:); Gp(:); U(:)]));
  % Energy: the port's input power is radiated or absorbed in the shell (1.6e-3 on this coarse
  % mesh: the body's power is the volume integral of its piecewise-constant field).
  Pabs = hybmom.absorbed_power(G, cst, x.X(double(geom.EdgesTotal) + 1:end), f);
  balance = (g.Prad + Pabs) / g.Pin - 1;
  fprintf('port beside the lossy shell: (Prad + Pabs) / Pin - 1 = %.2e\n', balance);
  assert(abs(balance) < 1e-2);

  % The shell alone with a conductivity: tan_delta = sigma / (omega eps0 eps_r) at each frequency.
  x = load(fullfile(out, 'conductive_x.mat'));
  for q = 1:numel(x.frequency)
    f = x.frequency(q);
    eps0 = 1 / (4 * pi * 1e-7 * 299792458^2);
    tand = 0.05 / (2 * pi * f * eps0 * 3);
    worst = max(worst, differ('conductive tan_delta', x.tan_delta(:, q), tand * ones(size(Td, 2), 1)));
    [G, cst] = hybmom.dielectric_geom(Pd * 0.01, Td, 3, tand, [], 16);
    sol = hybmom.solve([], G, cst, f, waves(x), 'Progress', false);
    worst = max(worst, differ('conductive X', x.X(:, :, q), sol.X));
  end

  % Near fields of the PEC sphere (mm), against radprobe with the same near zone.
  cst = hybmom.phys_const();
  m = hybmom.read_gmsh(fullfile(testdir, '..', '..', 'examples', 'jobs', 'pec_sphere.msh'));
  [P, t] = compact(m.P, m.t(1:3, m.t(4, :) == 1));
  geom = hybmom.build_geom(P * 1e-3, t);
  n = load(fullfile(out, 'near.mat'));
  sol = hybmom.solve(geom, [], cst, n.frequency, waves(n), 'Progress', false);
  nf = hybmom.near_field(geom, [], cst, sol, n.points, 'Radius', 3);
  worst = max(worst, differ('near E', n.E, nf.E));
  worst = max(worst, differ('near H', n.H, nf.H));
  % Two ports on the strip dipole (metres): the feed line (physical curve 2) and a plane across
  % the upper arm, with a plane wave; job columns: the wave, then the ports driven together.
  m = hybmom.read_gmsh(fullfile(testdir, '..', '..', 'examples', 'jobs', 'dipole.msh'));
  [P, t, map] = compact(m.P, m.t(1:3, m.t(4, :) == 1));
  geom = hybmom.build_geom(P, t);
  lines = m.lines;
  lines(1:2, :) = map(lines(1:2, :));
  ports = {hybmom.voltage_port(geom, 'physical', struct('lines', lines), 2, 'Direction', [0 0 1]), ...
           hybmom.voltage_port(geom, 'plane', [0 0 0.125], [0 0 -1], 'Radius', 0.05, ...
                               'Voltage', 2 * exp(1j * pi / 6))};
  pr = load(fullfile(out, 'ports.mat'));
  p50 = dlmread(fullfile(out, 'ports50.csv'), ',', 2, 0);
  g = load(fullfile(out, 'gain.mat'));
  ff = load(fullfile(out, 'ports_far.mat'));
  mono = load(fullfile(out, 'ports_mono.mat'));
  nm = load(fullfile(out, 'ports_near.mat'));
  ng = load(fullfile(out, 'ports_grid.mat'));
  x = load(fullfile(out, 'ports_x.mat'));
  for q = 1:2
    e = pr.edges(2:4, pr.edges(1, :) == q);
    worst = max(worst, differ('port edges', e, [ports{q}.edges; ports{q}.signs; ports{q}.lengths]));
  end
  worst = max(worst, differ('port voltages', pr.voltage, [ports{1}.voltage; ports{2}.voltage]));
  for q = 1:numel(pr.frequency)
    f = pr.frequency(q);
    r = hybmom.port_solve(geom, [], cst, f, ports, 'Z0', 60);
    r50 = hybmom.port_network(ports, r.X, size(r.X, 1), r.omega, 50);
    rows = p50(p50(:, 1) == f, :);
    worst = max(worst, differ('S for 50 ohm', rows(:, 10) + 1j * rows(:, 11), diag(r50.S)));
    worst = max(worst, differ('Zin (CSV)', rows(:, 3) + 1j * rows(:, 4), r.Zin));
    for name = {'Y', 'Z', 'S', 'Iport'}
      worst = max(worst, differ(name{1}, pr.(name{1})(:, :, q), r.(name{1})));
    end
    for name = {'Zin', 'Zactive', 'Pin', 'Iall'}
      worst = max(worst, differ(name{1}, pr.(name{1})(:, q), r.(name{1})));
    end
    Prad = hybmom.radiated_power(geom, [], cst, r.Xall, f);
    [D, G, U] = hybmom.gain_pattern(geom, [], cst, r.Xall, f, g.theta, g.phi, Prad, r.Pin_total);
    worst = max(worst, differ('radiated power', g.Prad(q), Prad));
    worst = max(worst, differ('input power', g.Pin(q), r.Pin_total));
    worst = max(worst, differ('directivity', g.D(:, q), D));
    worst = max(worst, differ('gain', g.G(:, q), G));
    worst = max(worst, differ('radiation intensity', g.U(:, q), U));
    sol = hybmom.solve(geom, [], cst, f, [waves(x), ports], 'Progress', false);
    both = sol;
    both.X = [sol.X(:, 1), sum(sol.X(:, 2:3), 2)];
    both.I = [sol.I(:, 1), sum(sol.I(:, 2:3), 2)];
    both.excitation = sol.excitation(1:2);
    worst = max(worst, differ('X beside ports', x.X(:, :, q), both.X));
    [Ft, Fp] = hybmom.solution_far_field(geom, [], cst, both, ff.theta, ff.phi);
    worst = max(worst, differ('far field beside ports', [ff.F_theta(:, :, q); ff.F_phi(:, :, q)], [Ft; Fp]));
    for w = 1:2
      nf = hybmom.near_field(geom, [], cst, both, nm.points, 'Column', w);
      worst = max(worst, differ('near E beside ports', nm.E(:, :, w, q), nf.E));
      worst = max(worst, differ('near H beside ports', nm.H(:, :, w, q), nf.H));
      nf = hybmom.near_field(geom, [], cst, both, ng.points, 'Column', w, 'Incident', false);
      worst = max(worst, differ('near E grid', ng.E(:, :, w, q), nf.E));
      worst = max(worst, differ('near H grid', ng.H(:, :, w, q), nf.H));
    end
    solm = hybmom.solve(geom, [], cst, f, hybmom.incoming_wave(mono.theta, mono.phi, 'theta'), ...
                        'Progress', false);
    for i = 1:numel(mono.theta)
      [Ft, Fp] = hybmom.solution_far_field(geom, [], cst, solm, mono.theta(i), mono.phi(i), i);
      worst = max(worst, differ('monostatic beside ports', [mono.F_theta(i, q); mono.F_phi(i, q)], [Ft; Fp]));
    end
  end
  fprintf('largest relative difference from the toolkit: %.2e\n', worst);
  assert(worst <= 1e-12);
  confirm_recursive_rmdir(false, 'local');
  rmdir(out, 's');
end

% The vertices that the elements use, in mesh order, and the elements renumbered on them.
function [P, e, map] = compact(Pall, e)
  used = unique(e(:));
  map = zeros(1, size(Pall, 2));
  map(used) = 1:numel(used);
  P = Pall(:, used);
  e = map(e);
end

% The plane waves of a job's MAT file as the toolkit's excitation structs.
function exc = waves(r)
  exc = cell(1, size(r.direction, 2));
  for w = 1:numel(exc)
    exc{w} = struct('type', 'plane_wave', 'direction', r.direction(:, w).', ...
                    'polarisation', r.polarisation(:, w).', 'amplitude', r.amplitude(w));
  end
end

function e = differ(what, a, b)
  a = a(:);
  b = b(:);
  if numel(a) ~= numel(b)
    error('%s: %d values from hybmom, %d from the toolkit', what, numel(a), numel(b));
  end
  e = max(abs(a - b)) / max(abs(b));
  if e > 1e-12
    fprintf('%s differs by %.3e (relative to its largest value)\n', what, e);
  end
end
