function res = rcs_sweep(geom, GEOM, cst, f, kind, varargin)
% RCS_SWEEP  Monostatic or bistatic radar cross sections over angles and frequencies.
%   res = hybmom.rcs_sweep(geom, GEOM, cst, f, 'monostatic', theta, phi): the back-scatter of the
%   waves arriving from the directions (theta, phi) (radians, vectors of equal length or a scalar
%   with a vector; see hybmom.incoming_wave) at the frequencies f (Hz, a vector). geom the metal
%   mesh or [], GEOM the dielectric body or []. At each frequency all angles and both incident
%   polarisations are solved from one factorisation (hybmom.solve with 2 n waves).
%     res.sigma_tt, res.sigma_pt, res.sigma_tp, res.sigma_pp  nf x n RCS in m^2, received
%       polarisation first: sigma_pt is the phi component of the back-scatter of the theta wave
%     res.F  nf x n x 2 x 2 complex far-field amplitudes (V), F(i, j, receive, transmit) with
%       1 = theta, 2 = phi
%   res = hybmom.rcs_sweep(geom, GEOM, cst, f, 'bistatic', excitation, theta, phi): the far field
%   of every excitation (K structs, see hybmom.excitation_rhs) in the observation directions
%   (theta, phi), one factorisation per frequency.
%     res.sigma  nf x n x K bistatic RCS 4 pi |F|^2 / |E0|^2 in m^2
%     res.Ftheta, res.Fphi  nf x n x K complex far-field components (V)
%   Both: res.kind, res.f (Hz), res.theta, res.phi (radians, 1 x n), res.unknowns, res.time (s
%   per frequency), res.excitation (bistatic). Options: 'Polarisation', 'both' (default) | 'theta'
%   | 'phi' (monostatic: the other's sigma fields are NaN); 'Progress', true (default) | false.
%   The struct holds numbers and text only: save('-v7', 'rcs.mat', 'res') writes it and
%   hybmom.sweep_csv(res, 'rcs.csv') exports a table. A progress line with the time left is shown
%   over the frequencies (and the solve's own line on large problems).
%   Example: [P, t] = hybmom.plate_mesh(1, 1, 16, 16); geom = hybmom.build_geom(P, t);
%     res = hybmom.rcs_sweep(geom, [], hybmom.phys_const(), 300e6, 'monostatic', ...
%                            linspace(0, pi / 2, 18), 0);
%
%   See also hybmom.incoming_wave, hybmom.solve, hybmom.excitation_rhs, hybmom.sweep_csv, hybmom.plate_mesh.
switch kind
  case 'monostatic'
    if numel(varargin) < 2
      error('rcs_sweep: monostatic takes theta and phi');
    end
    [theta, phi] = deal(varargin{1}, varargin{2});
    rest = varargin(3:end);
  case 'bistatic'
    if numel(varargin) < 3
      error('rcs_sweep: bistatic takes excitation, theta and phi');
    end
    excitation = hybmom.excitation_list(varargin{1});
    [theta, phi] = deal(varargin{2}, varargin{3});
    rest = varargin(4:end);
  otherwise
    error('rcs_sweep: kind is ''monostatic'' or ''bistatic''');
end
opts = hybmom.parse_options(struct('Polarisation', 'both', 'Progress', true), rest, 'rcs_sweep');
if isempty(f) || ~isreal(f) || any(~isfinite(f(:))) || any(f(:) <= 0)
  error('rcs_sweep: f must be one or more positive frequencies in Hz');
end
n = max(numel(theta), numel(phi));
res.kind = kind;
res.f = f(:).';
res.phi = phi(:).' .* ones(1, n);
res.theta = theta(:).' .* ones(1, n);
[nm, nd] = hybmom.unknown_counts(geom, GEOM);
res.unknowns = nm + nd;
nf = numel(f);
res.time = zeros(1, nf);
bar = hybmom.progress(nf * opts.Progress * (nf > 1), sprintf('%s sweep, %d frequencies', kind, nf));
if strcmp(kind, 'monostatic')
  pols = {'theta', 'phi'};
  switch opts.Polarisation
    case 'both', tx = [1 2];
    case 'theta', tx = 1;
    case 'phi', tx = 2;
    otherwise, error('rcs_sweep: Polarisation is ''both'', ''theta'' or ''phi''');
  end
  waves = {};
  for p = tx
    waves = [waves, num2cell(hybmom.incoming_wave(theta, phi, pols{p}))]; %#ok<AGROW>
  end
  res.F = complex(NaN(nf, n, 2, 2));
  for i = 1:nf
    t0 = tic;
    sol = hybmom.solve(geom, GEOM, cst, f(i), waves, 'Progress', opts.Progress && res.unknowns >= 2000);
    for p = 1:numel(tx)
      for j = 1:n
        [Ft, Fp] = hybmom.solution_far_field(geom, GEOM, cst, sol, res.theta(j), res.phi(j), ...
                                             (p - 1) * n + j);
        res.F(i, j, :, tx(p)) = [Ft, Fp];
      end
    end
    res.time(i) = toc(t0);
    bar = hybmom.progress(bar, i);
  end
  s = 4 * pi * abs(res.F).^2;
  res.sigma_tt = s(:, :, 1, 1);
  res.sigma_pt = s(:, :, 2, 1);
  res.sigma_tp = s(:, :, 1, 2);
  res.sigma_pp = s(:, :, 2, 2);
else
  K = numel(excitation);
  res.excitation = excitation;
  res.Ftheta = complex(zeros(nf, n, K));
  res.Fphi = res.Ftheta;
  amp = cellfun(@(e) e.amplitude, excitation);
  for i = 1:nf
    t0 = tic;
    sol = hybmom.solve(geom, GEOM, cst, f(i), excitation, 'Progress', opts.Progress && res.unknowns >= 2000);
    [Ft, Fp] = hybmom.solution_far_field(geom, GEOM, cst, sol, theta, phi);
    res.Ftheta(i, :, :) = reshape(Ft, 1, n, K);
    res.Fphi(i, :, :) = reshape(Fp, 1, n, K);
    res.time(i) = toc(t0);
    bar = hybmom.progress(bar, i);
  end
  res.sigma = 4 * pi * (abs(res.Ftheta).^2 + abs(res.Fphi).^2) ./ reshape(abs(amp).^2, 1, 1, K);
end
end
