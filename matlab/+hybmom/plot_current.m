function h = plot_current(geom, J, varargin)
% PLOT_CURRENT  Surface current density on the metal mesh.
%   h = hybmom.plot_current(geom, J): the triangles coloured by |J| (A/m; J from
%   hybmom.surface_current), with a colour bar labelled '|J| (A/m)'. Options: 'Vector', true adds
%   arrows of Re J at the centroids; 'dB', true colours 20 log10 |J| (dB A/m); 'Axes', ax.
%   Returns the patch handle.
%
%   See also hybmom.surface_current.
opts = hybmom.parse_options(struct('Vector', false, 'dB', false, 'Axes', []), varargin, ...
                            'plot_current');
ax = opts.Axes;
if isempty(ax), ax = gca; end
mag = sqrt(sum(abs(J).^2, 1));
lab = '|J| (A/m)';
if opts.dB
  mag = 20 * log10(mag);
  lab = '|J| (dB A/m)';
end
h = patch('Parent', ax, 'Faces', geom.t(1:3, :).', 'Vertices', geom.P.', ...
          'FaceVertexCData', mag(:), 'FaceColor', 'flat', 'EdgeColor', 'none');
cb = colorbar(ax);
ylabel(cb, lab);
if opts.Vector
  hold(ax, 'on');
  c = geom.PointsFC;
  r = real(J);
  quiver3(ax, c(1, :), c(2, :), c(3, :), r(1, :), r(2, :), r(3, :), 1.5, 'k');
  hold(ax, 'off');
end
axis(ax, 'equal');
xlabel(ax, 'x (m)');
ylabel(ax, 'y (m)');
zlabel(ax, 'z (m)');
view(ax, 3);
end
