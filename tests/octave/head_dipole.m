function [P, t, Pt, T, er, td] = head_dipole(n, gap, L)
% HEAD_DIPOLE  A strip dipole beside a lossy sphere the size of a head (a phantom), 900 MHz.
%   [P, t, Pt, T, er, td] = head_dipole(n, gap, L): the sphere of radius 10 cm at the origin from
%   hybmom.dielectric_ball_mesh(n, 0.1) (Pt, T), eps_r 41.5 and sigma 0.97 S/m as the loss tangent
%   er, td at 900 MHz; the dipole (P, t) a 4 mm strip of length L (default 0.47 lambda) along z,
%   fed at z = 0, in the plane x = 0.1 + gap (gap default 1.5 cm), 30 cells long.
if nargin < 2, gap = 0.015; end
f = 900e6;
c0 = 299792458;
eps0 = 1 / (4e-7 * pi * c0^2);
if nargin < 3, L = 0.47 * c0 / f; end
er = 41.5;
td = 0.97 / (2 * pi * f * eps0 * er);
[Pt, T] = hybmom.dielectric_ball_mesh(n, 0.1);
[P, t] = hybmom.plate_mesh(L, 0.004, 30, 1);
P = [P(3, :) + 0.1 + gap; P(2, :); P(1, :)];
t = t([1 3 2], :);
end
