% write_sphere_msh(file): the sphere of the main job (radius 300 mm, 320 triangles, from
% hybmom.sphere_mesh) as an ASCII gmsh 2.2 mesh in millimetres, physical surface 1 "skin".
function write_sphere_msh(file)
  [P, t] = hybmom.sphere_mesh(300, 2);
  fid = fopen(file, 'w');
  fprintf(fid, '$MeshFormat\n2.2 0 8\n$EndMeshFormat\n');
  fprintf(fid, '$PhysicalNames\n1\n2 1 "skin"\n$EndPhysicalNames\n');
  fprintf(fid, '$Nodes\n%d\n', size(P, 2));
  fprintf(fid, '%d %.17g %.17g %.17g\n', [1:size(P, 2); P]);
  fprintf(fid, '$EndNodes\n$Elements\n%d\n', size(t, 2));
  fprintf(fid, '%d 2 2 1 1 %d %d %d\n', [1:size(t, 2); t(1:3, :)]);
  fprintf(fid, '$EndElements\n');
  fclose(fid);
end
