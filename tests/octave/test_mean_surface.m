% Checks hybmom.mean_surface on one table of meshes. Smooth closed bodies meshed with their
% vertices on the surface (a sphere of radius 0.3 m, an ellipsoid of 0.3, 0.2, 0.1 m): the enclosed
% volume of the moved facets against the exact 4/3 pi a b c, far closer than the chord mesh's and
% falling faster with the mesh size. Flat faces with sharp edges (a cube, a thin plate): no vertex
% moves. A sharp tip (the coarse ogive): the tip and the vertices around it do not move, while the
% smooth middle does; the ogive mesher's 'MeanSurface' encloses the exact volume far closer than
% its chord mesh. Fails with error().
function test_mean_surface()
  for semiAxes = {[0.3; 0.3; 0.3], [0.3; 0.2; 0.1]}
    ax = semiAxes{1};
    exact = 4 / 3 * pi * prod(ax);
    chord = zeros(1, 2);
    onMean = zeros(1, 2);
    for level = 3:4
      [P, t] = hybmom.sphere_mesh(1, level);
      P = P .* ax;                                % the vertices stay on the ellipsoid
      chord(level - 2) = enclosed_volume(P, t) / exact - 1;
      onMean(level - 2) = enclosed_volume(hybmom.mean_surface(P, t), t) / exact - 1;
    end
    fprintf('axes %s: chord %.2e %.2e, mean surface %.2e %.2e\n', mat2str(ax.'), chord, onMean);
    if ~(chord(1) < 0 && abs(onMean(2)) < 0.05 * abs(chord(2)) && abs(onMean(2)) < abs(onMean(1)) / 6)
      error('test_mean_surface: volume errors chord %g %g, mean surface %g %g', chord, onMean);
    end
  end
  % Sharp features: {name, P, t}; every vertex must stay.
  flat = {};
  [P, t] = hybmom.box_mesh(0.2, 6);
  flat(end + 1, :) = {'cube', P, t};
  [P, t] = hybmom.box_mesh([0.3 0.2 0.004], [9 6 1]);
  flat(end + 1, :) = {'thin plate', P, t};
  for c = 1:size(flat, 1)
    P = flat{c, 2};
    moved = max(abs(hybmom.mean_surface(P, flat{c, 3}) - P), [], 1);
    if any(moved ~= 0)
      error('test_mean_surface: %s: %d vertices moved (up to %g m)', flat{c, 1}, nnz(moved), max(moved));
    end
  end
  % A vertex no facet uses (gmsh keeps a geometry's points) has no normal: it stays where it is.
  [P, t] = hybmom.sphere_mesh(0.3, 2);
  Q = hybmom.mean_surface([P, [0; 0; 0]], t);
  if ~isequal(Q(:, end), [0; 0; 0]) || ~all(isfinite(Q(:)))
    error('test_mean_surface: an unused vertex went to %s', mat2str(Q(:, end).'));
  end
  % The ogive's tips at x = +-0.127 m, meshed at 8 mm (about four sides per tip cone).
  [P, t] = hybmom.ogive_mesh(8e-3);
  moved = sqrt(sum((hybmom.mean_surface(P, t) - P).^2, 1));
  nearTip = abs(P(1, :)) > 0.127 - 8e-3;
  middle = abs(P(1, :)) < 0.06;
  fprintf('ogive: %d vertices within 8 mm of a tip, moved up to %.2e m; middle moved %.2e m\n', ...
          nnz(nearTip), max(moved(nearTip)), min(moved(middle)));
  if any(moved(nearTip) ~= 0) || ~all(moved(middle) > 0)
    error('test_mean_surface: ogive: the tips moved %g m or the middle did not', max(moved(nearTip)));
  end
  % The ogive mesher's 'MeanSurface' (every vertex free, tips too): the enclosed volume against
  % pi int rho(x)^2 dx, far closer than the chord mesh's.
  R = (0.127^2 + 0.0254^2) / (2 * 0.0254);
  exact = pi * integral(@(x) (sqrt(R^2 - x.^2) - (R - 0.0254)).^2, -0.127, 0.127);
  [Q, s] = hybmom.ogive_mesh(8e-3, [], [], 'MeanSurface', true);
  err = [enclosed_volume(P, t), enclosed_volume(Q, s)] / exact - 1;
  fprintf('ogive volume: chord %.2e, MeanSurface %.2e\n', err);
  if ~(err(1) < 0 && abs(err(2)) < 0.1 * abs(err(1)))
    error('test_mean_surface: ogive volume errors chord %g, MeanSurface %g', err);
  end
end

function v = enclosed_volume(P, t)
% Divergence theorem over the outward facets.
v = sum(dot(P(:, t(1, :)), cross(P(:, t(2, :)), P(:, t(3, :))))) / 6;
end
