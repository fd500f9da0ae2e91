function res = find_resonances(geom, GEOM, cst, region, varargin)
% FIND_RESONANCES  Natural resonances in a bounded rectangle of the complex frequency plane.
%   res = hybmom.find_resonances(geom, GEOM, cst, region): geom the metal mesh or [], GEOM the
%   dielectric body or [], region = [fre_min fre_max fim_min fim_max] the rectangle of complex
%   frequencies f = fre + j fim in Hz (omega = 2 pi f; Im f > 0 is a decaying resonance, time
%   dependence exp(+j omega t)). It must not contain f = 0, where the electric-field operator is
%   singular. A region with fre_min < 0 < fre_max holds the purely damped resonances (on the
%   imaginary axis) inside it. The reciprocal condition estimate of hybmat (flag 0) is mapped on a
%   coarse grid; every interior grid point below all eight of its neighbours, or below them once
%   the local linear trend is taken out (a dip on a slope), is refined by a compass search on
%   log10 rcond that stays within one grid step of it (an unbounded descent would follow the
%   background, which falls toward f = 0). A refined point on that bound, or any point on the
%   rectangle's edge, is the foot of a slope and not reported. Options:
%     'Steps', [nre nim]   grid points along Re f and Im f (default [24 16])
%     'MinDepth', d        smallest dip reported, in decades of rcond (default 0.1)
%     'Size', D            body size in m for the attenuation check (default: the diameter of
%                          the meshes' vertices about their bounding-box centre)
%     'Progress', tf       progress line with the time left (default true)
%   Returns res.f (1 x R complex Hz), res.log10rcond, res.depth (decades: the median of the eight
%   grid neighbours minus the refined minimum; a deep dip is a clear resonance), res.kimD
%   (|Im k| D), res.distorted (logical), and the map: res.re, res.im (Hz), res.map
%   (numel(im) x numel(re) log10 rcond), res.size, res.exact (true when hybmat honours
%   cst.ExactAttenuation), res.evaluations (hybmat calls, the honours check aside), res.time (s).
%
%   cst.ExactAttenuation is set to true when cst has no such field. With complex k = k' + j k''
%   the kernel exp(-j k R) is exp(-j k' R) exp(k'' R). Without the exact option hybmat replaces
%   exp(x), x = k'' R, by its cubic series 1 + x + x^2/2 + x^3/6, which is low by about x^4/24:
%   1 % at x = 0.8, 5 % at 1.4, 14 % at 2. R reaches the body size D, so a resonance with
%   |Im k| D > 0.8 is computed with kernels off by more than 1 % across the body and is moved or
%   lost; such resonances get res.distorted = true and the warning hybmom:attenuationSeries
%   whenever the series is in use (ExactAttenuation false, or a hybmat that ignores it).
%   Example (PEC sphere, radius a, region in ka): f = @(ka) ka * cst.c / (2 * pi * a);
%     res = hybmom.find_resonances(geom, [], cst, [f(-0.2) f(2.2) f(0.1) f(1.65)]);
%
%   See also hybmom.solve, hybmom.pec_sphere_resonances, hybmat.
opts = hybmom.parse_options(struct('Steps', [24 16], 'MinDepth', 0.1, 'Size', [], 'Progress', true), ...
                            varargin, 'find_resonances');
if ~isfield(cst, 'ExactAttenuation')
  cst.ExactAttenuation = true;
end
if ~isnumeric(region) || numel(region) ~= 4 || ~isreal(region) || any(~isfinite(region)) || ...
   region(1) >= region(2) || region(3) >= region(4)
  error('find_resonances: region must be [fre_min fre_max fim_min fim_max] with min < max');
end
if region(1) <= 0 && region(2) >= 0 && region(3) <= 0 && region(4) >= 0
  error('find_resonances: the region contains f = 0, where the operator is singular');
end
steps = round(opts.Steps(:).' .* [1 1]);
if any(steps < 3)
  error('find_resonances: Steps must be at least 3 along each axis');
end
D = opts.Size;
if isempty(D)
  D = body_size(geom, GEOM);
end
t0 = tic;
re = linspace(region(1), region(2), steps(1));
im = linspace(region(3), region(4), steps(2));
lrc = @(z) log10(hybmat(geom, GEOM, cst, 2 * pi * real(z), 2 * pi * imag(z), 0));
map = zeros(numel(im), numel(re));
show = logical(opts.Progress);
bar = hybmom.progress(show * numel(map), sprintf('resonance scan, %d x %d grid', steps));
for j = 1:numel(re)
  for i = 1:numel(im)
    map(i, j) = lrc(re(j) + 1j * im(i));
    bar = hybmom.progress(bar, (j - 1) * numel(im) + i);
  end
end
% Candidates: interior grid points below their eight neighbours, and dips on a slope: interior
% points where the map less the mean of the eight neighbours (which takes out a linear trend) is
% below that of its neighbours by more than 0.1 decades.
[ni, nj] = size(map);
ringMean = NaN(ni, nj);
ringMedian = NaN(ni, nj);
isMin = false(ni, nj);
for i = 2:ni - 1
  for j = 2:nj - 1
    nb = map(i - 1:i + 1, j - 1:j + 1);
    ring = nb([1:4, 6:9]);
    ringMean(i, j) = mean(ring);
    ringMedian(i, j) = median(ring);
    isMin(i, j) = all(map(i, j) < ring);
  end
end
detrended = map - ringMean;
for i = 2:ni - 1
  for j = 2:nj - 1
    d = detrended(max(1, i - 1):min(ni, i + 1), max(1, j - 1):min(nj, j + 1));
    if detrended(i, j) < -0.1 && detrended(i, j) == min(d(:))
      isMin(i, j) = true;
    end
  end
end
[ci, cj] = find(isMin);
cand = re(cj(:).') + 1j * im(ci(:).');
% Compass search on log10 rcond from each candidate: the four points at distance w along Re and
% Im; move to the best when it is lower, else halve w; stop when w is below 1e-3 of a grid
% step. The search stays within one grid step of its candidate; a minimum found on that bound
% is the foot of a slope and is dropped.
dr = re(2) - re(1);
di = im(2) - im(1);
found = cand;
best = zeros(size(cand));
keep = false(size(cand));
evaluations = numel(map);
bar = hybmom.progress(show * numel(cand), sprintf('refining %d candidates', numel(cand)));
for q = 1:numel(cand)
  z = cand(q);
  best(q) = map(ci(q), cj(q));
  w = 0.5;
  while w > 1e-3
    trial = z + w * [dr, -dr, 1j * di, -1j * di];
    trial = trial(abs(real(trial - cand(q))) <= dr & abs(imag(trial - cand(q))) <= di);
    val = arrayfun(lrc, trial);
    evaluations = evaluations + numel(trial);
    [m, p] = min(val);
    if ~isempty(m) && m < best(q)
      best(q) = m;
      z = trial(p);
    else
      w = w / 2;
    end
  end
  found(q) = z;
  keep(q) = abs(real(z - cand(q))) < dr * (1 - 1e-9) && abs(imag(z - cand(q))) < di * (1 - 1e-9);
  bar = hybmom.progress(bar, q);
end
% One report per dip: candidates that refined to the same point (within a tenth of a step).
ring = ringMedian(sub2ind([ni nj], ci(:).', cj(:).'));
for q = 1:numel(found)
  for r = 1:q - 1
    if keep(q) && keep(r) && abs(real(found(q) - found(r))) < dr / 10 && abs(imag(found(q) - found(r))) < di / 10
      keep(q) = false;
    end
  end
end
keep = keep & ring - best >= opts.MinDepth;
found = found(keep);
best = best(keep);
ring = ring(keep);
res.f = found;
res.log10rcond = best;
res.depth = ring - best;
kim = abs(imag(2 * pi * found / cst.c));
res.kimD = kim * D;
res.distorted = res.kimD > 0.8;
res.re = re;
res.im = im;
res.map = map;
res.size = D;
res.exact = logical(cst.ExactAttenuation);
if res.exact && any(res.distorted)
  res.exact = honours_exact(lrc, geom, GEOM, cst, found(res.distorted));
end
if ~res.exact
  for q = find(res.distorted)
    warning('hybmom:attenuationSeries', ['find_resonances: the resonance at %.5g%+.5gj Hz has ', ...
            '|Im k| D = %.2f (> 0.8): the cubic series of the attenuation factor is off by ', ...
            'more than 1 %% across the body there and moves it'], real(found(q)), ...
            imag(found(q)), res.kimD(q));
  end
end
res.evaluations = evaluations;
res.time = toc(t0);
end

% Diameter of the vertices about their bounding-box centre (exact for a sphere, at most twice
% the true size otherwise).
function D = body_size(geom, GEOM)
P = zeros(3, 0);
if ~isempty(geom), P = [P, geom.P]; end
if ~isempty(GEOM), P = [P, GEOM.P]; end
c = (min(P, [], 2) + max(P, [], 2)) / 2;
D = 2 * max(sqrt(sum((P - c).^2, 1)));
end

% Whether hybmat reads cst.ExactAttenuation: the condition estimate at the most damped resonance
% changes when the option is turned off.
function yes = honours_exact(lrc, geom, GEOM, cst, z)
[~, q] = max(imag(z));
off = cst;
off.ExactAttenuation = false;
yes = lrc(z(q)) ~= log10(hybmat(geom, GEOM, off, 2 * pi * real(z(q)), 2 * pi * imag(z(q)), 0));
end
