// A perfectly conducting cube of side 20 cm (coordinates in cm), surface mesh only.
SetFactory("OpenCASCADE");
Box(1) = {-10, -10, -10, 20, 20, 20};
Physical Surface("walls") = {1, 2, 3, 4, 5, 6};
Mesh.CharacteristicLengthMax = 4;
