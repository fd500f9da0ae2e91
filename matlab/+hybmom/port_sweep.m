function sw = port_sweep(geom, GEOM, cst, f, ports, varargin)
% PORT_SWEEP  Port impedance and S parameters over a list of frequencies, with progress.
%   sw = hybmom.port_sweep(geom, GEOM, cst, f, ports, 'Z0', 50, 'Progress', true,
%   'Match', -10): hybmom.port_solve at every frequency of f (Hz, 1 x F). Fields of sw:
%     f (1 x F), Z0, Zin (P x F, each port alone, the others shorted), Y, Z, S (P x P x F),
%     S11 (1 x F, port 1), Pin (P x F, all ports driven together at their voltages),
%     resonance  frequencies (Hz) where Im Zin of port 1 crosses zero from below (a series
%                resonance), by linear interpolation between the sweep's points
%     band       [f_lo f_hi] (Hz) of the first stretch where |S11| < Match dB (linear
%                interpolation of |S11| in dB; [] when it never drops below), bandwidth
%                f_hi - f_lo and fractional_bandwidth (f_hi - f_lo) / f_centre
%   Progress shows the frequencies done, the elapsed time and the time left (hybmom.progress).
%
%   See also hybmom.port_solve, hybmom.progress.
opts = hybmom.parse_options(struct('Z0', 50, 'Progress', true, 'Match', -10), varargin, ...
                            'port_sweep');
Z0 = opts.Z0;
match = opts.Match;
if isstruct(ports), ports = num2cell(ports(:).'); end
np = numel(ports);
nf = numel(f);
sw = struct('f', f(:)', 'Z0', Z0, 'Zin', zeros(np, nf), 'Y', zeros(np, np, nf), ...
            'Z', zeros(np, np, nf), 'S', zeros(np, np, nf), 'Pin', zeros(np, nf));
p = hybmom.progress(nf * logical(opts.Progress), 'port_sweep');
for q = 1:nf
  r = hybmom.port_solve(geom, GEOM, cst, f(q), ports, 'Z0', Z0);
  sw.Zin(:, q) = r.Zin;
  sw.Y(:, :, q) = r.Y;
  sw.Z(:, :, q) = r.Z;
  sw.S(:, :, q) = r.S;
  sw.Pin(:, q) = r.Pin;
  p = hybmom.progress(p, q, sprintf('port_sweep, %.4g MHz: Zin = %.1f %+.1fj ohm', f(q) / 1e6, ...
                                    real(r.Zin(1)), imag(r.Zin(1))));
end
sw.S11 = reshape(sw.S(1, 1, :), 1, nf);
sw.match = match;
x = imag(sw.Zin(1, :));
up = find(x(1:end - 1) < 0 & x(2:end) >= 0);
sw.resonance = sw.f(up) - x(up) .* (sw.f(up + 1) - sw.f(up)) ./ (x(up + 1) - x(up));
db = 20 * log10(abs(sw.S11));
sw.band = [];
sw.bandwidth = 0;
sw.fractional_bandwidth = 0;
below = db < match;
if any(below)
  first = find(below, 1);
  last = first;
  while last < nf && below(last + 1), last = last + 1; end
  lo = sw.f(first);
  hi = sw.f(last);
  if first > 1
    lo = crossing(sw.f(first - 1), sw.f(first), db(first - 1), db(first), match);
  end
  if last < nf
    hi = crossing(sw.f(last), sw.f(last + 1), db(last), db(last + 1), match);
  end
  sw.band = [lo hi];
  sw.bandwidth = hi - lo;
  sw.fractional_bandwidth = (hi - lo) / ((hi + lo) / 2);
end
end

function x = crossing(f1, f2, d1, d2, level)
x = f1 + (level - d1) * (f2 - f1) / (d2 - d1);
end
