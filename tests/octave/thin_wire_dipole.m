function [Z, I, z] = thin_wire_dipole(L, a, k, N)
% THIN_WIRE_DIPOLE  Input impedance of a centre-fed tubular dipole from Hallen's equation.
%   [Z, I, z] = thin_wire_dipole(L, a, k, N): length L and radius a (m), wavenumber k (rad/m),
%   N segments (even). An independent reference for the strip-dipole tests: Hallen's integral
%   equation of a thin tube of radius a carrying the axial current I(z) uniformly around its
%   circumference, with the exact kernel K(z) = 1/(2 pi) int_0^2pi exp(-j k R) / (4 pi R) dphi,
%   R = sqrt(z^2 + 4 a^2 sin^2(phi / 2)), for a delta gap V0 = 1 V at z = 0, exp(+j omega t):
%     int I(z') K(z - z') dz' = -(j / (2 eta)) V0 sin(k |z|) + C cos(k z).
%   The logarithmic singularity of K is the complete elliptic integral K(m)/(2 pi^2 sqrt(z^2 +
%   4 a^2)), m = 4 a^2 / (z^2 + 4 a^2); the rest is smooth. Piecewise-linear currents on the N - 1
%   interior nodes (I = 0 at the ends); the equation is matched at the interior nodes and at one
%   end (N equations for the N - 1 currents and C; the other end follows by symmetry).
%   Z = V0 / I(0) (ohms); I the node currents (A) at the positions z (m).
eta = 119.9169832 * pi;
h = L / 2;
zn = linspace(-h, h, N + 1);
dz = L / N;
zm = zn(2:end);
nb = N - 1;
% The entries depend only on the offset j = (match point - node) / dz of the equal segments.
offsets = -N:N;
table = zeros(size(offsets));
for q = 1:numel(offsets)
  for side = [-1 1]   % the two halves of the triangle function around the node
    table(q) = table(q) + half_integral(offsets(q) * dz, 0, side * dz, a, k);
  end
end
[mm, nn] = ndgrid(1:N, 1:nb);
A = zeros(N, nb + 1);
A(:, 1:nb) = table((mm + 1) - (nn + 1) + N + 1);
A(:, nb + 1) = -cos(k * zm(:));
b = -(1j / (2 * eta)) * sin(k * abs(zm(:)));
x = A \ b;
I = [0; x(1:nb); 0];
z = zn(:);
Z = 1 / I(N / 2 + 1);
end

function v = half_integral(zobs, z0, d, a, k)
% int_0^1 (1 - s) K(zobs - (z0 + s d)) |d| ds, graded toward s = 0 when zobs is the node z0 and
% toward s = 1 when it is the far end; plain Gauss pieces otherwise.
[gx, gw] = gauss_rule(12);
u = (zobs - z0) / d;   % position of the observation point in s
if abs(u) < 1e-12
  edges = [0, 0.2 .^ (14:-1:1), 1];
elseif abs(u - 1) < 1e-12
  edges = [0, 1 - 0.2 .^ (1:14), 1];
else
  edges = linspace(0, 1, 9);
end
s = zeros(1, 0);
w = zeros(1, 0);
for p = 1:numel(edges) - 1
  lo = edges(p);
  hi = edges(p + 1);
  s = [s, lo + (hi - lo) * (gx + 1) / 2];
  w = [w, (hi - lo) / 2 * gw];
end
v = sum(w .* (1 - s) .* kernel(zobs - (z0 + s * d), a, k)) * abs(d);
end

function K = kernel(z, a, k)
rho2 = z.^2 + 4 * a^2;
m = 4 * a^2 ./ rho2;
m1 = z.^2 ./ rho2;                  % 1 - m, formed without cancellation
Kell = zeros(size(z));
near = m1 < 1e-6;                   % K(m) = ln(4 / sqrt(m1)) + m1 / 4 (ln(4 / sqrt(m1)) - 1) + ...
lg = log(4 ./ sqrt(m1(near)));
Kell(near) = lg + m1(near) / 4 .* (lg - 1);
Kell(~near) = ellipke(m(~near));
K = Kell ./ (2 * pi^2 * sqrt(rho2));
[px, pw] = gauss_rule(16);
psi = pi / 2 * (px + 1) / 2;      % phi / 2 in [0, pi / 2]; the integrand is even about pi / 2
R = sqrt(z(:).^2 + 4 * a^2 * sin(psi).^2);
smooth = ((exp(-1j * k * R) - 1) ./ R) * (pw(:) * pi / 4);   % int_0^{pi/2} dpsi
K = K + reshape(smooth, size(z)) / (2 * pi^2);
end

function [x, w] = gauss_rule(n)
beta = (1:n - 1) ./ sqrt(4 * (1:n - 1).^2 - 1);
[v, d] = eig(diag(beta, 1) + diag(beta, -1));
[x, o] = sort(diag(d));
x = x(:)';
w = 2 * v(1, o).^2;
end
