% Checks hybmom.revolution_mesh through hybmom.ogive_mesh and hybmom.almond_mesh: the ogive closed,
% outward, on its exact surface and holding close to its closed-form volume, uniform and sized by
% curvature; the curvature sizing putting smaller triangles where the almond bends most; bad options
% refused by name. Skips when gmsh is not installed. Fails with error().
function test_revolution_mesh()
  if system('command -v gmsh > /dev/null 2>&1') ~= 0
    disp('test_revolution_mesh: skipped (no gmsh)');
    return;
  end
  % Not the standard ogive (0.127 m, 0.0254 m): the formulas must scale.
  L = 0.2;
  r = 0.03;
  R = (L^2 + r^2) / (2 * r);
  c = R - r;
  exact = 2 * pi * (R^2 * L - L^3 / 3 - c * R^2 * asin(L / R)); % pi * integral of rho^2
  cases = {{0.4 * r}, {0.5 * r, 'Curvature', 8}};
  for k = 1:numel(cases)
    [P, t] = hybmom.ogive_mesh(cases{k}{1}, L, r, cases{k}{2:end});
    check_closed(t);
    rho = sqrt(R^2 - P(1, :).^2) - c;
    off = abs(sqrt(P(2, :).^2 + P(3, :).^2) - max(0, rho));
    assert(max(off) < 1e-12 * L, sprintf('case %d: vertex off the surface by %g', k, max(off)));
    assert(abs(min(P(1, :)) + L) < 1e-12 && abs(max(P(1, :)) - L) < 1e-12, 'a tip is missing');
    v = volume(P, t);
    assert(v > 0.94 * exact && v < exact, sprintf('case %d: volume %g, exact %g', k, v, exact));
  end
  % The almond's rim (the y extremes of its cross-section, radius of curvature ay / 9) bends most,
  % its flat faces least: uniform sides are alike there, curvature-sized ones much smaller on the rim.
  d = 0.3;
  ratio = zeros(1, 2);
  meshes = {{0.032 * d, d}, {0.06 * d, d, [], 'Curvature', 12}};
  for k = 1:2
    [P, t] = hybmom.almond_mesh(meshes{k}{:});
    centre = (P(:, t(1, :)) + P(:, t(2, :)) + P(:, t(3, :))) / 3;
    side = sqrt(sum((P(:, t(1, :)) - P(:, t(2, :))).^2, 1));
    middle = abs(centre(1, :)) < 0.3 * d;
    rim = middle & abs(centre(3, :)) < 0.02 * d;
    faces = middle & abs(centre(2, :)) < 0.05 * d;
    ratio(k) = mean(side(rim)) / mean(side(faces));
  end
  assert(ratio(1) > 0.8 && ratio(2) < 0.5, sprintf('rim / face side %g uniform, %g by curvature', ...
                                                      ratio(1), ratio(2)));
  % Bad options are refused, naming the option.
  bad = {{'Curvatur', 8}, {'Curvature', -1}, {'Curvature', 2.5}, {'MinSize', 0}, ...
         {'Grade', [0 1]}, {'ZScale', 'x'}, {'Curvature'}};
  for k = 1:numel(bad)
    try
      hybmom.ogive_mesh(0.4 * r, L, r, bad{k}{:});
      error('test_revolution_mesh: option case %d accepted', k);
    catch err
      assert(~isempty(strfind(err.message, 'revolution_mesh:')) && ...
             isempty(strfind(err.message, 'accepted')), err.message);
      if numel(bad{k}) == 2 && k > 1
        assert(~isempty(strfind(err.message, bad{k}{1})), err.message);
      end
    end
  end
  disp(sprintf('test_revolution_mesh: passed (rim / face side %.2f uniform, %.2f by curvature)', ...
               ratio(1), ratio(2)));
end

function check_closed(t)
  sides = [t([1 2], :), t([2 3], :), t([3 1], :)].';
  assert(size(unique(sides, 'rows'), 1) == size(sides, 1), 'a side runs twice in one direction');
  assert(isempty(setdiff(sides, sides(:, [2 1]), 'rows')), 'a side has no opposite neighbour');
end

function v = volume(P, t)
  v = sum(dot(P(:, t(1, :)), cross(P(:, t(2, :)), P(:, t(3, :)), 1), 1)) / 6;
end
