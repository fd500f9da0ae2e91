function h = plot_near_field(nf, quantity, ax)
% PLOT_NEAR_FIELD  Map (plane) or curve (line) of a near field from hybmom.near_field.
%   h = hybmom.plot_near_field(nf): |E| in V/m on the grid of nf; on a plane an image with a colour
%   bar labelled with the quantity and its unit, axes in metres along the grid's sides; on a line
%   a curve over the distance from its start. h = hybmom.plot_near_field(nf, quantity) with
%   quantity 'absE' (default), 'absH' (A/m), 'Ex', 'Ey', 'Ez' (magnitudes, V/m), 'Hx', 'Hy', 'Hz'
%   (A/m), or 'dBE' (20 log10 |E| / (1 V/m), dBV/m). hybmom.plot_near_field(nf, quantity, ax) draws
%   into the axes ax. Returns the image or line handle.
%
%   See also hybmom.near_field.
if nargin < 2 || isempty(quantity)
  quantity = 'absE';
end
if nargin < 3 || isempty(ax)
  ax = gca;
end
switch quantity
  case 'absE', val = nf.absE; lab = '|E| (V/m)';
  case 'absH', val = nf.absH; lab = '|H| (A/m)';
  case 'dBE', val = 20 * log10(nf.absE); lab = '|E| (dB V/m)';
  case {'Ex', 'Ey', 'Ez'}, val = abs(nf.E(quantity(2) - 'w', :)); lab = ['|' quantity '| (V/m)'];
  case {'Hx', 'Hy', 'Hz'}, val = abs(nf.H(quantity(2) - 'w', :)); lab = ['|' quantity '| (A/m)'];
  otherwise
    error('plot_near_field: quantity is absE, absH, dBE, Ex, Ey, Ez, Hx, Hy or Hz');
end
what = 'total';
if ~nf.incident, what = 'scattered'; end
switch nf.grid.kind
  case 'plane'
    h = imagesc(ax, nf.grid.s, nf.grid.t, reshape(val, nf.grid.shape).');
    set(ax, 'ydir', 'normal');
    axis(ax, 'image');
    cb = colorbar(ax);
    ylabel(cb, lab);
    xlabel(ax, sprintf('along (%.2g, %.2g, %.2g) (m)', nf.grid.u));
    ylabel(ax, sprintf('along (%.2g, %.2g, %.2g) (m)', nf.grid.v));
  case 'line'
    h = plot(ax, nf.grid.s, val, 'linewidth', 1.5);
    xlabel(ax, sprintf('distance along (%.2g, %.2g, %.2g) (m)', nf.grid.u));
    ylabel(ax, lab);
    grid(ax, 'on');
  otherwise
    h = plot(ax, val, 'o-');
    xlabel(ax, 'point');
    ylabel(ax, lab);
end
title(ax, sprintf('%s field, %.4g MHz', what, real(nf.f) / 1e6));
end
