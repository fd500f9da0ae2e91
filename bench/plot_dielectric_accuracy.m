% Draws docs/dielectric_accuracy.png from out/dielectric_accuracy.txt (bench/dielectric_accuracy.m):
% left, the error of the complex far field against the series of the sphere of the meshed volume
% as the tetrahedron count grows, for the four cases (default Radius and rule, volume held); right,
% the E-plane RCS error against the nominal sphere with the volume held and with the boundary
% nodes on the sphere. plot_dielectric_accuracy(file, png) chooses the files.
function plot_dielectric_accuracy(file, png)
  if nargin < 1, file = fullfile('out', 'dielectric_accuracy.txt'); end
  if nargin < 2, png = fullfile('docs', 'dielectric_accuracy.png'); end
  d = read_rows(file);
  % columns: h/a tets N Radius rule ka tan_delta errF errRCS volume/V build solve keep errRCSnominal
  base = d(:, 4) == 16 & d(:, 5) == 4;
  warning('off', 'all');
  fig = offscreen_figure(1100, 440);  % from examples/
  styles = {'bo-', 'rs-', 'b^--', 'rd--'};
  cases = [0.6 0; 1.0 0; 0.6 0.5; 1.0 0.5];
  subplot(1, 2, 1);
  names = {};
  for c = 1:4
    r = d(base & d(:, 13) == 1 & d(:, 6) == cases(c, 1) & d(:, 7) == cases(c, 2), :);
    r = sortrows(r, 2);
    loglog(r(:, 2), r(:, 8), styles{c}, 'linewidth', 1.5, 'markersize', 6);
    hold on;
    names{end + 1} = sprintf('ka %.1f, tan %.1f', cases(c, 1), cases(c, 2));
  end
  n = [600 12000];
  loglog(n, 2.5e-3 * (n / 673).^(-2 / 3), 'k:', 'linewidth', 1);
  names{end + 1} = 'slope h^2 (tets^{-2/3})';
  grid on;
  xlim(n);
  ylim([3e-4 3e-2]);
  xlabel('tetrahedra');
  ylabel('far-field error vs equal-volume series');
  title('eps_r 4 sphere, volume held');
  legend(names, 'location', 'southwest');
  legend('boxoff');
  subplot(1, 2, 2);
  for keep = [1 0]
    r = d(base & d(:, 13) == keep & d(:, 6) == 0.6 & d(:, 7) == 0, :);
    r = sortrows(r(r(:, 1) >= 0.2, :), 2);
    if keep
      loglog(r(:, 2), r(:, 14), 'bo-', 'linewidth', 1.5, 'markersize', 6);
    else
      loglog(r(:, 2), r(:, 14), 'ko-', 'linewidth', 1.5, 'markersize', 6);
      loglog(r(:, 2), 1 - r(:, 10).^2, 'k:', 'linewidth', 1);
    end
    hold on;
  end
  grid on;
  xlim([600 3000]);
  ylim([1e-3 1e-1]);
  xlabel('tetrahedra');
  ylabel('E-plane RCS error vs nominal sphere');
  title('ka 0.6, lossless');
  legend('volume held', 'nodes on the sphere', '1 - (V_{mesh}/V)^2', 'location', 'southwest');
  legend('boxoff');
  print(fig, '-dpng', '-r80', png);
  close(fig);
end

function d = read_rows(file)
  fid = fopen(file, 'r');
  d = zeros(0, 14);
  while true
    line = fgetl(fid);
    if ~ischar(line), break; end
    if isempty(line) || line(1) == '%', continue; end
    v = sscanf(line, '%f')';
    if numel(v) == 12
      v = [v 1 v(9)];  % rows written before the volume columns: volume held, references agree
    end
    d(end + 1, :) = v;
  end
  fclose(fid);
end
