% Checks examples/mean_surface.m on a sphere (radius 0.3 m) and an ellipsoid (0.3, 0.2, 0.1 m)
% meshed with their vertices on the surface: the enclosed volume of the facets moved onto the mean
% surface against the exact volume 4/3 pi a b c, far closer than the chord mesh's and falling
% faster with the mesh size. Fails with error().
function test_mean_surface()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'examples'));
  for semiAxes = {[0.3; 0.3; 0.3], [0.3; 0.2; 0.1]}
    ax = semiAxes{1};
    exact = 4 / 3 * pi * prod(ax);
    chord = zeros(1, 2);
    onMean = zeros(1, 2);
    for level = 3:4
      [P, t] = hybmom.sphere_mesh(1, level);
      P = P .* ax;                                % the vertices stay on the ellipsoid
      chord(level - 2) = enclosed_volume(P, t) / exact - 1;
      onMean(level - 2) = enclosed_volume(mean_surface(P, t), t) / exact - 1;
    end
    fprintf('axes %s: chord %.2e %.2e, mean surface %.2e %.2e\n', mat2str(ax.'), chord, onMean);
    if ~(chord(1) < 0 && abs(onMean(2)) < 0.05 * abs(chord(2)) && abs(onMean(2)) < abs(onMean(1)) / 6)
      error('test_mean_surface: volume errors chord %g %g, mean surface %g %g', chord, onMean);
    end
  end
end

function v = enclosed_volume(P, t)
% Divergence theorem over the outward facets.
v = sum(dot(P(:, t(1, :)), cross(P(:, t(2, :)), P(:, t(3, :))))) / 6;
end
