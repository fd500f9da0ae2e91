function [P, T, t, info] = dielectric_ball_mesh(n, radius, varargin)
% DIELECTRIC_BALL_MESH  A small tetrahedral ball or shell without an external mesher.
%   [P, T] = hybmom.dielectric_ball_mesh(n, radius, centre): n x n x n cubes on [-1, 1]^3 (n even), each
%   split into six tetrahedra along its main diagonal, mapped radially onto the ball
%   (x -> x |x|_inf / |x|_2). 6 n^3 tetrahedra.
%   [P, T, t] = hybmom.dielectric_ball_mesh(n, radius, centre, core) leaves out the central core x core x
%   core cubes (core even, < n): a shell of inner radius radius * core / n, with t (3 x NT) the
%   triangles of its inner surface on the same vertices, oriented outward (away from the centre).
%   For quality meshes use gmsh (hybmom.dielectric_gmsh_mesh).
%   The nodes are then moved radially so that the meshed volume is the sphere's (and, for a shell,
%   the inner surface encloses the inner sphere's volume), to rounding: with the boundary vertices
%   on the sphere the flat faces would cut off 7 % of the ball at n = 4, and the scattered field
%   goes with the volume squared (hybmom.hold_sphere_volume). The fourth output info reports the
%   volumes and scale factors. hybmom.dielectric_ball_mesh(..., 'KeepVolume', false) leaves the
%   boundary vertices on the sphere (info then reports the volume the mesh holds).
%
%   See also hybmom.dielectric_gmsh_mesh, hybmom.dielectric_geom.
[opts, positional] = hybmom.mesh_volume_option(varargin);
centre = [0; 0; 0];
core = 0;
if numel(positional) >= 1 && ~isempty(positional{1}), centre = positional{1}; end
if numel(positional) >= 2, core = positional{2}; end
s = n + 1;
[i, j, k] = ndgrid(0:n, 0:n, 0:n);
X = -1 + 2 * [i(:) j(:) k(:)]' / n;
inf_norm = max(abs(X), [], 1);
two_norm = sqrt(sum(X.^2, 1));
f = inf_norm ./ max(two_norm, realmin);
P = radius * X .* f + centre(:);
id = @(a, b, c) 1 + a + s * (b + s * c);
perm = [1 2 3; 1 3 2; 2 1 3; 2 3 1; 3 1 2; 3 2 1];
T = zeros(4, 6 * n^3);
q = 0;
lo = (n - core) / 2;
for c = 0:n - 1
  for b = 0:n - 1
    for a = 0:n - 1
      if core > 0 && all([a b c] >= lo & [a b c] < lo + core), continue; end
      for p = 1:6
        o = [0 0 0];
        v = zeros(4, 1);
        v(1) = id(a, b, c);
        for st = 1:3
          o(perm(p, st)) = 1;
          v(st + 1) = id(a + o(1), b + o(2), c + o(3));
        end
        q = q + 1;
        T(:, q) = v;
      end
    end
  end
end
T = T(:, 1:q);
t = zeros(3, 0);
if core > 0
  % Faces of the tetrahedra whose three vertices lie on the inner cube |x|_inf = core / n.
  F = [T([2 3 4], :), T([1 3 4], :), T([1 2 4], :), T([1 2 3], :)];
  onInner = abs(inf_norm(F) - core / n) < 1e-12;
  t = F(:, all(onInner, 1));
  % Orient every triangle outward (away from the centre: the core is convex), as a closed metal
  % surface is expected to be.
  nrm = cross(P(:, t(2, :)) - P(:, t(1, :)), P(:, t(3, :)) - P(:, t(1, :)));
  mid = (P(:, t(1, :)) + P(:, t(2, :)) + P(:, t(3, :))) / 3 - centre(:);
  inward = sum(nrm .* mid, 1) < 0;
  t([2 3], inward) = t([3 2], inward);
end
[P, info] = hybmom.hold_sphere_volume(P, T, centre, radius, radius * core / n, opts.KeepVolume);
end
