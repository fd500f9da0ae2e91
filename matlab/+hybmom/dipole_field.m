function [E, H] = dipole_field(p, source, points, k, cst)
% DIPOLE_FIELD  Electric and magnetic field of time-harmonic point dipoles (closed form).
%   [E, H] = hybmom.dipole_field(p, source, points, k, cst): dipoles of moment p (3 x Q, C m) at
%   source (3 x Q, m), field at points (3 x M, m), wavenumber k (rad/m), cst.epsilon and cst.c.
%   With n the unit vector from the dipole to the point and time dependence exp(+j omega t):
%     E = 1/(4 pi eps) [k^2 (n x p) x n / r + (3 n (n.p) - p)(1/r^3 + j k/r^2)] exp(-j k r)
%     H = c k^2 / (4 pi) (n x p) (1/r) (1 + 1/(j k r)) exp(-j k r)
%   summed over the dipoles (3 x M each). Points closer than 1e-12 m to a dipole get NaN.
%
%   See also hybmom.incident_field, hybmom.near_field.
M = size(points, 2);
E = complex(zeros(3, M));
H = E;
chunk = max(1, floor(4e6 / max(1, size(source, 2))));
for first = 1:chunk:M
  idx = first:min(M, first + chunk - 1);
  dx = points(1, idx).' - source(1, :);         % m x Q
  dy = points(2, idx).' - source(2, :);
  dz = points(3, idx).' - source(3, :);
  r = sqrt(dx.^2 + dy.^2 + dz.^2);
  r(r < 1e-12) = NaN;
  nx = dx ./ r;
  ny = dy ./ r;
  nz = dz ./ r;
  ph = exp(-1j * k * r);
  np = nx .* p(1, :) + ny .* p(2, :) + nz .* p(3, :);
  a = k^2 ./ r .* ph;                           % transverse part: (n x p) x n = p - n (n.p)
  b = (1 ./ r.^3 + 1j * k ./ r.^2) .* ph;
  c = 1 / (4 * pi * cst.epsilon);
  E(1, idx) = c * sum(a .* (p(1, :) - nx .* np) + b .* (3 * nx .* np - p(1, :)), 2).';
  E(2, idx) = c * sum(a .* (p(2, :) - ny .* np) + b .* (3 * ny .* np - p(2, :)), 2).';
  E(3, idx) = c * sum(a .* (p(3, :) - nz .* np) + b .* (3 * nz .* np - p(3, :)), 2).';
  h = cst.c * k^2 / (4 * pi) * ph ./ r .* (1 + 1 ./ (1j * k * r));
  H(1, idx) = sum(h .* (ny .* p(3, :) - nz .* p(2, :)), 2).';
  H(2, idx) = sum(h .* (nz .* p(1, :) - nx .* p(3, :)), 2).';
  H(3, idx) = sum(h .* (nx .* p(2, :) - ny .* p(1, :)), 2).';
end
end
