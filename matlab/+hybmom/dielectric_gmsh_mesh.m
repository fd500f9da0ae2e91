function [P, T, t, info] = dielectric_gmsh_mesh(outer, h, varargin)
% DIELECTRIC_GMSH_MESH  Tetrahedral sphere or spherical shell meshed by gmsh.
%   [P, T] = hybmom.dielectric_gmsh_mesh(a, h): a ball of radius a centred at the origin, element size
%   about h. [P, T, t] = hybmom.dielectric_gmsh_mesh(b, h, a) a shell between the radii a < b, with t
%   (3 x NT) the triangles of its inner surface (a conducting core, say), on the same vertices P;
%   hybmom.dielectric_gmsh_mesh(b, h, a, hcore) grades the size from hcore on the inner surface to h.
%   gmsh (Debian package gmsh) runs as an external program; it is installed with apt-get when
%   missing. The mesh is read with hybmom.read_gmsh.
%   The nodes are then moved radially so that the meshed volume is the ball's (or the shell's, with
%   the inner surface enclosing the inner sphere's volume), to rounding: gmsh places the boundary
%   vertices on the sphere, and the flat faces cut off 3.4 % of the ball at h = 0.4 a; the
%   scattered field goes with the volume squared (hybmom.hold_sphere_volume). The fourth output
%   info reports the volumes and scale factors. hybmom.dielectric_gmsh_mesh(..., 'KeepVolume',
%   false) leaves gmsh's nodes where they are (info then reports the volume the mesh holds).
%
%   See also hybmom.dielectric_ball_mesh, hybmom.read_gmsh.
[opts, positional] = hybmom.mesh_volume_option(varargin);
inner = 0;
if numel(positional) >= 1, inner = positional{1}; end
hcore = h;
if numel(positional) >= 2, hcore = positional{2}; end
hybmom.ensure_gmsh('dielectric_gmsh_mesh');
base = [tempname() '_body'];
geo = [base '.geo'];
fid = fopen(geo, 'w');
fprintf(fid, 'SetFactory("OpenCASCADE");\n');
fprintf(fid, 'Sphere(1) = {0, 0, 0, %.17g};\n', outer);
if inner > 0
  fprintf(fid, 'Sphere(2) = {0, 0, 0, %.17g};\n', inner);
  fprintf(fid, 'BooleanDifference{ Volume{1}; Delete; }{ Volume{2}; Delete; }\n');
  e = 1e-3 * inner;
  fprintf(fid, 'core() = Surface In BoundingBox{%.17g, %.17g, %.17g, %.17g, %.17g, %.17g};\n', ...
          -inner - e, -inner - e, -inner - e, inner + e, inner + e, inner + e);
  fprintf(fid, 'Physical Surface(1) = {core()};\n');
  if hcore < h
    fprintf(fid, 'Field[1] = Distance; Field[1].SurfacesList = {core()};\n');
    fprintf(fid, ['Field[2] = Threshold; Field[2].InField = 1; Field[2].SizeMin = %.17g; ', ...
                  'Field[2].SizeMax = %.17g; Field[2].DistMin = 0; Field[2].DistMax = %.17g;\n'], ...
            hcore, h, outer - inner);
    fprintf(fid, 'Background Field = 2;\n');
  end
end
fprintf(fid, 'Physical Volume(2) = {Volume{:}};\n');
fprintf(fid, 'Mesh.CharacteristicLengthMax = %.17g;\n', h);
fprintf(fid, 'Mesh.CharacteristicLengthMin = %.17g;\n', min(h, hcore) / 2);
fprintf(fid, 'Mesh.Optimize = 1;\n');
fclose(fid);
% The vertices of the tetrahedra only, renumbered.
m = hybmom.gmsh_run(geo, 3, 'dielectric_gmsh_mesh');
P = m.P;
T = m.T(1:4, :);
t = zeros(3, 0);
if inner > 0
  t = m.t(1:3, m.t(4, :) == 1);
  if any(t(:) == 0), error('dielectric_gmsh_mesh: core triangles off the tetrahedral mesh'); end
end
[P, info] = hybmom.hold_sphere_volume(P, T, [0; 0; 0], outer, inner, opts.KeepVolume);
end
