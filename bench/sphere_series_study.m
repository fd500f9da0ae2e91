% rows = sphere_series_study(body, sizes, ...): large spheres solved by the compressed matrix and
% checked against the exact series, at growing numbers of unknowns.
%   body  'pec'    a perfectly conducting sphere of radius 0.3 m at k a = 5, triangles (gmsh)
%         'eps4'   an eps_r 4 lossless sphere of radius 5 cm at k a = 1, tetrahedra (gmsh, the
%                  meshed volume held to the ball's)
%         'lossy'  the same with loss tangent 0.5
%   sizes element sizes as fractions of the radius, coarse to fine (about 47 / s^2 unknowns for
%         'pec'; for the balls about 24 / s^3)
% Options (name, value): 'Tolerance' (1e-4), 'KA' (k a; 5 for 'pec', 1 for the balls),
% 'MemoryBudget' (bytes, default 5.5 GiB: the solve is refused above it), 'DenseLimit' (bytes,
% default 2 GiB: the dense solve also runs where its 16 N^2 bytes stay below), 'Log' (a file the
% rows are appended to as they finish).
% One x-polarised plane wave along +z. For every mesh: the mesh and record time and peak, each
% compressed stage's time (cluster tree, compression, preconditioner, GMRES) and its peak resident
% memory (sampled every 0.2 s from outside the process), the peak of the whole solve (VmHWM), the
% compressed matrix's kB per unknown (and the estimate made before it was built), the largest rank,
% the GMRES iterations, and the relative L2 error of the bistatic RCS over the E- and H-plane
% (0..180 degrees, 91 angles each) against the series; the largest dB difference where the RCS is
% within 20 dB of its peak. With the dense solve: its time and error, and the difference of the two
% solutions. At the end the rate of the RCS error against the element size, err ~ h^p, by a least-
% squares fit over the meshes. Run from the repository root with
%   OMP_NUM_THREADS=4 octave-cli --norc -q --eval "addpath('build/modules'); addpath('matlab'); \
%     addpath('bench'); sphere_series_study('pec', [0.1 0.07 0.05]);"
function rows = sphere_series_study(body, sizes, varargin)
  opts = struct('Tolerance', 1e-4, 'KA', [], 'MemoryBudget', 5.5 * 2^30, 'DenseLimit', 2 * 2^30, ...
                'Log', '');
  for k = 1:2:numel(varargin)
    if ~isfield(opts, varargin{k})
      error('sphere_series_study: unknown option %s', varargin{k});
    end
    opts.(varargin{k}) = varargin{k + 1};
  end
  switch body
    case 'pec'
      a = 0.3; er = 1; td = 0; ka = 5;
    case 'eps4'
      a = 0.05; er = 4; td = 0; ka = 1;
    case 'lossy'
      a = 0.05; er = 4; td = 0.5; ka = 1;
    otherwise
      error('sphere_series_study: body must be ''pec'', ''eps4'' or ''lossy''');
  end
  if ~isempty(opts.KA)
    ka = opts.KA;
  end
  warning('off', 'hybmom:coarseMesh');
  k = ka / a;
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  theta = linspace(0, pi, 91);
  if strcmp(body, 'pec')
    [sE, sH] = hybmom.pec_sphere_rcs(ka, theta, a);
  else
    S = hybmom.dielectric_sphere_series(k, a, er, td, theta);
    sE = S.sigmaE;
    sH = S.sigmaH;
  end
  exact = [sE(:); sH(:)];
  fprintf('%s sphere, radius %g m, k a = %g, eps_r %g, tan delta %g, tolerance %g, %s threads\n', ...
          body, a, ka, er, td, opts.Tolerance, getenv('OMP_NUM_THREADS'));
  rows = [];
  for h = sizes
    r = struct('h', h, 'N', NaN, 'meshSeconds', NaN, 'meshPeakGB', NaN, 'seconds', NaN(1, 4), ...
               'stagePeakGB', NaN(1, 4), 'solvePeakGB', NaN, 'total', NaN, 'kBPerUnknown', NaN, ...
               'estimatedKB', NaN, 'rank', NaN, 'lowRank', NaN, 'dense', NaN, 'iterations', NaN, ...
               'residual', NaN, 'error', NaN, 'dB', NaN, 'denseSeconds', NaN, 'denseError', NaN, ...
               'errorX', NaN, 'load', NaN);
    process_memory('reset');
    t0 = tic;
    geom = [];
    G = [];
    if strcmp(body, 'pec')
      geom = gmsh_surface_sphere(a, h * a);
      cst = hybmom.phys_const();
      r.N = geom.EdgesTotal;
    else
      [P, T] = hybmom.dielectric_gmsh_mesh(a, h * a);
      [G, cst] = hybmom.dielectric_geom(P, T, er, td);
      clear P T;
      r.N = G.EdgesTotal;
    end
    cst.AccurateFill = false;
    r.meshSeconds = toc(t0);
    r.meshPeakGB = process_memory('peak') / 1e9;
    f = k * cst.c / (2 * pi);
    r.load = system_load();
    sampler = start_sampler();
    process_memory('reset');
    t0 = tic;
    try
      sol = hybmom.solve(geom, G, cst, f, wave, 'Method', 'compressed', 'Tolerance', ...
                         opts.Tolerance, 'MemoryBudget', opts.MemoryBudget, 'Progress', true);
    catch err
      stop_sampler(sampler);
      fprintf('N %d: %s\n', r.N, err.message);
      rows = [rows, r];
      continue;
    end
    r.total = toc(t0);
    ended = epoch_seconds();
    r.solvePeakGB = process_memory('peak') / 1e9;
    samples = stop_sampler(sampler);
    info = sol.compression;
    r.seconds = info.Seconds(:)';
    r.stagePeakGB = stage_peaks(samples, ended, r.seconds) / 1e9;
    r.kBPerUnknown = info.StoredBytes / r.N / 1e3;
    r.estimatedKB = info.EstimatedBytes / r.N / 1e3;
    r.rank = info.MaxRank;
    r.lowRank = info.LowRankBlocks;
    r.dense = info.DenseBlocks;
    r.iterations = info.Iterations;
    r.residual = info.Residual;
    [r.error, r.dB] = rcs_error(geom, G, cst, sol, theta, exact);
    if 16 * r.N^2 <= opts.DenseLimit
      t0 = tic;
      ref = hybmom.solve(geom, G, cst, f, wave, 'Progress', false);
      r.denseSeconds = toc(t0);
      r.denseError = rcs_error(geom, G, cst, ref, theta, exact);
      r.errorX = norm(sol.X - ref.X) / norm(ref.X);
      clear ref;
    end
    clear sol geom G;
    print_row(r);
    if ~isempty(opts.Log)
      fid = fopen(opts.Log, 'a');
      print_row(r, fid);
      fclose(fid);
    end
    rows = [rows, r];
  end
  fit = isfinite([rows.error]);
  if nnz(fit) >= 2
    c = polyfit(log([rows(fit).h]), log([rows(fit).error]), 1);
    fprintf('RCS error against the element size: err ~ h^%.2f (least squares over %d meshes)\n', ...
            c(1), nnz(fit));
  end
end

% The relative L2 error of the bistatic RCS in the E- and H-plane against the series, and the
% largest dB difference where the series is within 20 dB of its peak.
function [e, dB] = rcs_error(geom, G, cst, sol, theta, exact)
  got = [];
  for phi = [0 pi / 2]
    [Fth, Fph] = hybmom.solution_far_field(geom, G, cst, sol, theta, phi);
    got = [got; hybmom.bistatic_rcs(Fth(:), Fph(:))];
  end
  e = norm(got - exact) / norm(exact);
  seen = exact > max(exact) / 100;
  dB = max(abs(10 * log10(got(seen) ./ exact(seen))));
end

% The peak of the sampled resident memory in each stage's window: the stages ran one after the
% other and the last ended when the solve returned, so the windows are counted back from its end.
function peaks = stage_peaks(samples, ended, seconds)
  peaks = NaN(1, numel(seconds));
  if isempty(samples)
    return;
  end
  stop = ended;
  for s = numel(seconds):-1:1
    start = stop - seconds(s);
    in = samples(:, 1) >= start - 0.2 & samples(:, 1) <= stop + 0.2;
    if any(in)
      peaks(s) = max(samples(in, 2));
    end
    stop = start;
  end
end

% A shell loop that writes this process's resident size (bytes) with the time every 0.2 s.
function s = start_sampler()
  s.file = [tempname() '.rss'];
  s.stop = [s.file '.stop'];
  if exist('OCTAVE_VERSION', 'builtin')
    pid = getpid();
  else
    pid = feature('getpid');
  end
  system(sprintf(['sh -c ''while [ ! -e %s ] && kill -0 %d 2>/dev/null; do ', ...
                  'echo "$(date +%%s.%%N) $(awk "/VmRSS/{print \\$2}" /proc/%d/status)"; ', ...
                  'sleep 0.2; done'' > %s 2>/dev/null &'], s.stop, pid, pid, s.file));
end

function samples = stop_sampler(s)
  fclose(fopen(s.stop, 'w'));
  pause(0.5);
  samples = [];
  fid = fopen(s.file, 'r');
  if fid >= 0
    samples = fscanf(fid, '%f %f', [2 Inf])';
    fclose(fid);
    samples(:, 2) = 1024 * samples(:, 2);
  end
  delete(s.file);
  delete(s.stop);
end

% Seconds since 1970 (UTC), the clock of the sampler's `date +%s.%N`.
function t = epoch_seconds()
  if exist('OCTAVE_VERSION', 'builtin')
    t = time();
  else
    t = posixtime(datetime('now', 'TimeZone', 'UTC'));
  end
end

% The machine's one-minute load average (the measurement shares it).
function l = system_load()
  l = NaN;
  fid = fopen('/proc/loadavg', 'r');
  if fid >= 0
    l = fscanf(fid, '%f', 1);
    fclose(fid);
  end
end

function print_row(r, fid)
  if nargin < 2
    fid = 1;
  end
  fprintf(fid, ['h %.4g a: N %d, mesh+records %.1f s (peak %.2f GB); stages tree %.1f, ', ...
                'compression %.1f, preconditioner %.1f, GMRES %.1f s (peaks %.2f %.2f %.2f %.2f GB), ', ...
                'solve %.1f s, peak %.2f GB; %.1f kB/unknown (estimated %.1f), rank %d, ', ...
                '%d low-rank + %d dense blocks, %d iterations (residual %.2g); RCS error %.3g ', ...
                '(%.3f dB); dense %.1f s, error %.3g, X %.2g; load %.1f\n'], r.h, r.N, ...
          r.meshSeconds, r.meshPeakGB, r.seconds, r.stagePeakGB, r.total, r.solvePeakGB, ...
          r.kBPerUnknown, r.estimatedKB, r.rank, r.lowRank, r.dense, r.iterations, r.residual, ...
          r.error, r.dB, r.denseSeconds, r.denseError, r.errorX, r.load);
end
