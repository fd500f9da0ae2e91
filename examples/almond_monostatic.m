% [F, info] = almond_monostatic(geom, cst, f, phi): back-scatter amplitudes of a metal body in the
% x-y plane at the angles phi from the x axis (the wave arriving from that direction), VV then HH
% for every angle: one hybmat call for all 2 x numel(phi) columns (cst as hybmat takes it, dense or
% with cst.Compression; info its report). almond_monostatic(geom, cst, f, phi, testing) tests the
% waves (and sums the far field) with the rule points of the mesh record testing (the same mesh
% built with another OrderM) instead of geom's. Used by example_almond and the bench scripts.
function [F, info] = almond_monostatic(geom, cst, f, phi, testing)
if nargin < 5, testing = geom; end
% By reciprocity the far field towards the source of the wave pol exp(-j k khat.r) is
% -j omega mu / (4 pi) I.' V with V = <f_m, E>, the same numbers as the excitation (tested at the
% rule points with cst.AccurateFill, at the centroids without).
omega = 2 * pi * f;
np = numel(phi);
waves = cell(1, 2 * np);
for q = 1:np
  khat = -[cos(phi(q)); sin(phi(q)); 0];
  waves{q} = struct('type', 'plane_wave', 'direction', khat, 'polarisation', [0 0 1]);
  waves{np + q} = struct('type', 'plane_wave', 'direction', khat, ...
                         'polarisation', [-sin(phi(q)) cos(phi(q)) 0]);
end
V = hybmom.excitation_rhs(testing, [], cst, f, waves);
if isfield(cst, 'Compression')
  [X, info] = hybmat(geom, [], cst, omega, 0, 1, V);
else
  X = hybmat(geom, [], cst, omega, 0, 1, V);
  info = [];
end
F = (-1j * omega * cst.mu / (4 * pi)) * sum((1j * omega * X) .* V, 1);
end
