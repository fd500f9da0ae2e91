// A dielectric ball of radius 5 cm (coordinates in cm).
SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 5};
Physical Volume("ball") = {1};
Mesh.CharacteristicLengthMax = 2;
Mesh.CharacteristicLengthMin = 1;
Mesh.Optimize = 1;
