function [Fth, Fph] = far_field(cst, geom, I, f, theta, phi, how)
% FAR_FIELD  Far-field pattern of the metal surface currents.
%   [Fth, Fph] = hybmom.far_field(cst, geom, I, f, theta, phi, how): the far-field pattern of the metal
%   currents I (A, one coefficient per edge, the physical current I = j omega X of a hybmat
%   solution X) at frequency f (Hz), in the directions (theta, phi) (radians, vectors of equal
%   length or a scalar with a vector; theta the polar angle from +z, phi the azimuth from +x in
%   the xy plane, as everywhere in the toolkit): F = lim r exp(+j k r) E(r), in volts, split into its theta
%   and phi components. The default how is 'rule' (the excitation's test rule with the accurate
%   fill, cst.AccurateFill absent or true, as in hybmom.solve) and 'radprobe' with
%   cst.AccurateFill = false. how = 'radprobe' evaluates radprobe at the distance 1e6 times the
%   size of the mesh and takes out the spherical wave; 'direct' sums the centroid-rule vector
%   potential of every basis function, -j omega mu / (4 pi) * sum_n I_n L_n / 2 (rho+ e^{jk r.c+}
%   - rho- e^{jk r.c-}), projected transverse to r (the same approximation as radprobe); 'rule' the
%   same sum over the quadrature points of the triangles (geom.PointsM, weights geom.WM) instead of
%   their centroids, the rule the moment matrix is built with (for power and gain integrals).
%
%   See also radprobe, hybmom.bistatic_rcs, hybmom.far_field_directions.
  if nargin < 7
    % The rule the excitation is tested with: the quadrature points with the accurate fill (as
    % hybmom.solve uses it unless cst.AccurateFill is false), the centroids without it.
    if isfield(cst, 'AccurateFill') && isequal(cst.AccurateFill, false) || geom.OrderM <= 1
      how = 'radprobe';
    else
      how = 'rule';
    end
  end
  [rhat, that, phat] = hybmom.far_field_directions(theta, phi);
  n = size(rhat, 2);
  k = 2 * pi * f / cst.c;
  switch how
    case 'radprobe'
      size0 = max(sqrt(sum((geom.PointsFC - mean(geom.PointsFC, 2)).^2, 1)));
      R = 1e6 * max(size0, cst.c / f);
      [~, E] = radprobe(cst, geom, complex(I(:)), f, R * rhat, 1, 0);
      F = E * (R * exp(1j * k * R));
    case 'direct'
      nt = double(geom.TrianglesTotal);
      F = point_sum(geom, I, k, rhat, reshape(geom.PointsFC, 3, 1, nt), ...
                    reshape(geom.PointsFCRho, 3, 1, 3, nt), 1);
      F = (-1j * 2 * pi * f * cst.mu / (4 * pi)) * F;
    case 'rule'
      M = double(geom.OrderM);
      nt = double(geom.TrianglesTotal);
      F = point_sum(geom, I, k, rhat, reshape(geom.PointsM, 3, M, nt), ...
                    reshape(geom.PointsMRho, 3, M, 3, nt), geom.WM);
      F = (-1j * 2 * pi * f * cst.mu / (4 * pi)) * F;
    otherwise
      error('far_field: how is ''radprobe'', ''direct'' or ''rule''');
  end
  Fth = sum(F .* that, 1);
  Fph = sum(F .* phat, 1);
end

% sum over the edges of I_n L_n / 2 sum_k w_k (+-rho_k) exp(j k rhat . r_k) over the points r_k of
% the plus and the minus triangle (pts 3 x M x NT, rhos 3 x M x 3 x NT, weights 1 x M).
function F = point_sum(geom, I, k, rhat, pts, rhos, weights)
  M = size(pts, 2);
  nt = size(pts, 3);
  Ie = I(:).' .* geom.EdgeLength / 2;
  F = zeros(3, size(rhat, 2));
  sides = {geom.TriP, geom.VerP, 1; geom.TriM, geom.VerM, -1};
  for s = 1:2
    tri = sides{s, 1};
    ver = sides{s, 2};
    nm = numel(tri);
    rho = zeros(3, M, nm);
    for q = 1:M
      rho(:, q, :) = reshape(rhos(:, q, sub2ind([3, nt], ver, tri)), 3, 1, nm);
    end
    amp = rho .* reshape(weights(:), 1, M) .* reshape(Ie, 1, 1, nm);
    phase = exp(1j * k * (reshape(pts(:, :, tri), 3, [])' * rhat));
    F = F + sides{s, 3} * reshape(amp, 3, []) * phase;
  end
end
