// A conducting sphere of radius 3 cm in a dielectric shell of radius 5 cm (coordinates in cm):
// the shell's tetrahedra and the triangles of its inner surface.
SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 5};
Sphere(2) = {0, 0, 0, 3};
BooleanDifference{ Volume{1}; Delete; }{ Volume{2}; Delete; }
core() = Surface In BoundingBox{-3.003, -3.003, -3.003, 3.003, 3.003, 3.003};
Physical Surface("core") = {core()};
Physical Volume("shell") = {Volume{:}};
Field[1] = Distance; Field[1].SurfacesList = {core()};
Field[2] = Threshold; Field[2].InField = 1; Field[2].SizeMin = 1; Field[2].SizeMax = 2;
Field[2].DistMin = 0; Field[2].DistMax = 2;
Background Field = 2;
Mesh.CharacteristicLengthMax = 2;
Mesh.CharacteristicLengthMin = 0.5;
Mesh.Optimize = 1;
