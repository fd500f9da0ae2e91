// A small mixed body for the comparison with the toolkit: a conducting sphere (radius 3 cm) in a
// lossy dielectric shell (radius 5 cm), coordinates in cm, coarse.
SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 5};
Sphere(2) = {0, 0, 0, 3};
BooleanDifference{ Volume{1}; Delete; }{ Volume{2}; Delete; }
core() = Surface In BoundingBox{-3.003, -3.003, -3.003, 3.003, 3.003, 3.003};
Physical Surface("core") = {core()};
Physical Volume("shell") = {Volume{:}};
Mesh.CharacteristicLengthMax = 3.5;
Mesh.CharacteristicLengthMin = 2;
