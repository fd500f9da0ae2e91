function nf = near_field(geom, GEOM, cst, sol, where, varargin)
% NEAR_FIELD  E and H of a solution at observation points near or inside the bodies.
%   nf = hybmom.near_field(geom, GEOM, cst, sol, where): sol from hybmom.solve, where a grid from
%   hybmom.plane_points or hybmom.line_points, or a 3 x M matrix of points (m). Returns
%     nf.E, nf.H  3 x M complex field (V/m, A/m), the total field (incident plus scattered)
%     nf.absE     1 x M, sqrt(|Ex|^2 + |Ey|^2 + |Ez|^2) (V/m; the amplitude, not the rms value)
%     nf.absH     1 x M (A/m)
%     nf.points, nf.grid (the grid given, for hybmom.plot_near_field), nf.f, nf.column
%   Options: 'Column', q (the solution column, default 1); 'Incident', false gives the scattered
%   field alone; 'Radius', r the near zone of radprobe (default 4).
%
%   Metal currents: radprobe(cst, geom, I, f, points, Radius, 0). Radius sets radprobe's near
%   zone in units of each triangle's radius (largest centroid-to-vertex distance): a point closer
%   than Radius radii to a triangle's centroid gets that triangle's 1/R part in closed form (exact
%   on and near the triangle), farther points the 7-point rule alone. The last argument has no
%   effect. The field is exact to the rule's accuracy from about a triangle size off the surface.
%   Dielectric bodies: outside, the field of the polarisation P = kappa D as point dipoles
%   P w V at the tetrahedron rule points (hybmom.dipole_field), accurate from about an element
%   size off the body; at points inside a tetrahedron E is that tetrahedron's own total field
%   D / (eps0 eps_c) (hybmom.dielectric_fields) and H the dipole sum (rough within an element).
%   The incident field is that of the excitation (hybmom.incident_field; a port sends none).
%   Example: g = hybmom.plane_points([0 0 0], [2 0 0], [0 0 2], 41, 41);
%            nf = hybmom.near_field(geom, [], cst, sol, g); hybmom.plot_near_field(nf);
%
%   See also hybmom.solve, hybmom.plane_points, hybmom.line_points, hybmom.plot_near_field, radprobe.
opts = hybmom.parse_options(struct('Column', 1, 'Incident', true, 'Radius', 4), varargin, ...
                            'near_field');
if isstruct(where)
  grid = where;
  points = where.points;
else
  points = where;
  grid = struct('kind', 'points', 'shape', [size(points, 2) 1]);
end
if size(points, 1) ~= 3 || ~isreal(points) || any(~isfinite(points(:)))
  error('near_field: the points must be a real 3 x M matrix');
end
q = opts.Column;
if ~isscalar(q) || q < 1 || q > size(sol.X, 2) || q ~= round(q)
  error('near_field: Column must be a column of sol.X (1..%d)', size(sol.X, 2));
end
f = sol.f;
k = sol.k;
M = size(points, 2);
E = complex(zeros(3, M));
H = E;
[nm, nd] = hybmom.unknown_counts(geom, GEOM);
if nm > 0
  [~, Em, Hm] = radprobe(cst, geom, complex(sol.I(:, q)), real(f), points, opts.Radius, 0);
  E = E + Em;
  H = H + Hm;
end
inside = false(1, M);
if nd > 0
  [~, Pol, Eb] = hybmom.dielectric_fields(GEOM, cst, sol.D(:, q));
  nt = GEOM.TetrahedraTotal;
  w = repmat(GEOM.WT(:), nt, 1) .* kron(GEOM.VolumeT(:), ones(GEOM.OrderT, 1));
  p = kron(Pol, ones(1, GEOM.OrderT)) .* w.';
  [Ed, Hd] = hybmom.dipole_field(p, reshape(GEOM.PointsT, 3, []), points, k, cst);
  [inside, tet] = hybmom.locate_points(GEOM, points);
  Ed(:, inside) = Eb(:, tet(inside));             % total field there; the incident is taken out
  E = E + Ed;
  H = H + Hd;
end
Einc = complex(zeros(3, M));
Hinc = Einc;
exc = sol.excitation{q};
if strcmp(exc.type, 'plane_wave')
  Einc = hybmom.incident_field(exc, k, points);
  Hinc = cross(repmat(exc.direction(:), 1, M), Einc) / (cst.mu * cst.c);
end
if nd > 0
  E(:, inside) = E(:, inside) - Einc(:, inside);  % below the incident field is added back
end
if opts.Incident
  E = E + Einc;
  H = H + Hinc;
end
nf.E = E;
nf.H = H;
nf.absE = sqrt(sum(abs(E).^2, 1));
nf.absH = sqrt(sum(abs(H).^2, 1));
nf.points = points;
nf.grid = grid;
nf.f = f;
nf.column = q;
nf.incident = logical(opts.Incident);
end
