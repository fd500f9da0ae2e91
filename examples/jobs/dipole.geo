// A strip dipole of length 0.5 m and width 1 cm along z (coordinates in m), in the xz plane, with
// a line of vertices across its middle: the feed gap of its voltage port ("feed").
L = 0.5;
w = 0.01;
Point(1) = {-w / 2, 0, -L / 2};
Point(2) = {w / 2, 0, -L / 2};
Point(3) = {w / 2, 0, 0};
Point(4) = {-w / 2, 0, 0};
Point(5) = {w / 2, 0, L / 2};
Point(6) = {-w / 2, 0, L / 2};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Line(5) = {3, 5};
Line(6) = {5, 6};
Line(7) = {6, 4};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Curve Loop(2) = {-3, 5, 6, 7};
Plane Surface(2) = {2};
Transfinite Curve {1, 3, 6} = 3;      // two cells across
Transfinite Curve {2, 4, 5, 7} = 21;  // twenty cells along each half
Transfinite Surface {1, 2};
Physical Surface("strip") = {1, 2};
Physical Curve("feed") = {3};
