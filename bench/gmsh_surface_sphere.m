% geom = gmsh_surface_sphere(a, lc): the triangle mesh of a sphere of radius a (m) centred at the
% origin, meshed by gmsh with element size lc (m), as hybmom.build_geom's record. The edge
% unknowns are about 43.5 (a / lc)^2 (3/2 edges per triangle of about sqrt(3)/4 lc^2).
function geom = gmsh_surface_sphere(a, lc)
  folder = tempname();
  mkdir(folder);
  geo = fullfile(folder, 'sphere.geo');
  fid = fopen(geo, 'w');
  fprintf(fid, 'SetFactory("OpenCASCADE");\nSphere(1) = {0, 0, 0, %.17g};\n', a);
  fprintf(fid, 'Mesh.CharacteristicLengthMin = %.17g;\nMesh.CharacteristicLengthMax = %.17g;\n', ...
          lc, lc);
  fprintf(fid, 'Physical Surface("skin") = {1};\n');
  fclose(fid);
  m = hybmom.gmsh_run(geo, 2, 'gmsh_surface_sphere');
  rmdir(folder, 's');
  geom = hybmom.build_geom(m.P, m.t(1:3, :));
end
