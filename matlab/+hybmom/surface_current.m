function J = surface_current(geom, I)
% SURFACE_CURRENT  Surface current density at the triangle centroids of a metal solution.
%   J = hybmom.surface_current(geom, I): I the edge currents (A; sol.I(:, q) of hybmom.solve), J the
%   3 x NT complex current density in A/m at the centroids: each basis function adds
%   +- I_n L_n / (2 A) (c - v), v the triangle's vertex opposite edge n, plus on its plus
%   triangle and minus on its minus one. |J| per triangle: sqrt(sum(abs(J).^2, 1)).
%
%   See also hybmom.plot_current, hybmom.solve.
nt = geom.TrianglesTotal;
J = complex(zeros(3, nt));
w = I(:).' .* geom.EdgeLength(:).' / 2;
sides = {geom.TriP, geom.VerP, 1; geom.TriM, geom.VerM, -1};
for s = 1:2
  tri = double(sides{s, 1}(:).');
  rho = geom.PointsFCRho(:, sub2ind([3, nt], double(sides{s, 2}(:).'), tri));   % c - v
  contrib = sides{s, 3} * rho .* (w ./ geom.AreaF(tri));
  for x = 1:3
    J(x, :) = J(x, :) + accumarray(tri(:), contrib(x, :).', [nt 1]).';
  end
end
end
