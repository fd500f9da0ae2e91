function [Fth, Fph] = far_field(cst, geom, I, f, theta, phi, how)
% FAR_FIELD  Far-field pattern of the metal surface currents.
%   [Fth, Fph] = hybmom.far_field(cst, geom, I, f, theta, phi, how): the far-field pattern of the metal
%   currents I (A, one coefficient per edge, the physical current I = j omega X of a hybmat
%   solution X) at frequency f (Hz), in the directions (theta, phi) (radians, vectors of equal
%   length or a scalar with a vector; theta the polar angle from +z, phi the azimuth from +x in
%   the xy plane, as everywhere in the toolkit): F = lim r exp(+j k r) E(r), in volts, split into its theta
%   and phi components. how = 'radprobe' (default) evaluates radprobe at the distance 1e6 times the
%   size of the mesh and takes out the spherical wave; 'direct' sums the centroid-rule vector
%   potential of every basis function, -j omega mu / (4 pi) * sum_n I_n L_n / 2 (rho+ e^{jk r.c+}
%   - rho- e^{jk r.c-}), projected transverse to r (the same approximation as radprobe).
%
%   See also radprobe, hybmom.bistatic_rcs, hybmom.far_field_directions.
  if nargin < 7
    how = 'radprobe';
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
      Ie = I(:).' .* geom.EdgeLength / 2;
      F = zeros(3, n);
      sides = {geom.TriP, geom.VerP, 1; geom.TriM, geom.VerM, -1};
      for s = 1:2
        tri = sides{s, 1};
        ver = sides{s, 2};
        rho = geom.PointsFCRho(:, sub2ind([3, geom.TrianglesTotal], ver, tri));  % 3 x Nm
        c = geom.PointsFC(:, tri);
        F = F + sides{s, 3} * rho * (Ie.' .* exp(1j * k * (c' * rhat)));
      end
      F = (-1j * 2 * pi * f * cst.mu / (4 * pi)) * F;
    otherwise
      error('far_field: how is ''radprobe'' or ''direct''');
  end
  Fth = sum(F .* that, 1);
  Fph = sum(F .* phat, 1);
end
