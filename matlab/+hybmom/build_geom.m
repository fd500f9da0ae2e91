function geom = build_geom(P, t, varargin)
% BUILD_GEOM  Metal surface mesh struct for hybmat, sheetdrive and radprobe.
%   geom = hybmom.build_geom(P, t, 'OrderM', 7, 'NearFactor', 2): the metal surface mesh struct of the
%   triangles t (3 x NT or 4 x NT, 1-based vertex numbers) over the vertices P (3 x Np).
%     OrderM      points of the quadrature rule per triangle: 1, 3, 6, 7 (default) or 12
%     NearFactor  triangles I, J get a static pair entry when their centroids are closer than
%                 NearFactor * (rI + rJ), r the largest centroid-vertex distance (default 2;
%                 0 keeps the self terms only, >= 1 keeps every pair that touches)
%   Sides of one triangle carry no basis function; a side shared by n > 2 triangles carries n - 1.
%   Problems that hybmom.mesh_check finds (duplicate vertices, flipped or degenerate triangles,
%   needles) are given as warnings hybmom:meshCheck.
%
%   See also surfmesh, hybmom.sphere_mesh, hybmom.read_gmsh, hybmat.
  order = 7;
  near = 2;
  if mod(numel(varargin), 2) ~= 0
    error('build_geom: options come in name, value pairs');
  end
  for k = 1:2:numel(varargin)
    switch lower(varargin{k})
      case 'orderm'
        order = varargin{k + 1};
      case 'nearfactor'
        near = varargin{k + 1};
      otherwise
        error('build_geom: unknown option "%s" (OrderM, NearFactor)', varargin{k});
    end
  end
  if size(P, 1) ~= 3 && size(P, 2) == 3
    P = P.';  % accept Np x 3 as well
  end
  if size(t, 1) ~= 3 && size(t, 1) ~= 4 && (size(t, 2) == 3 || size(t, 2) == 4)
    t = t.';
  end
  geom = surfmesh(double(P), double(t), order, near);
  hybmom.mesh_check(double(P), double(t), 'Warn', true);   % warns of a cut, flipped or needle mesh
end
