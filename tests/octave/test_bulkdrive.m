% Checks bulkdrive from Octave: the usage message, the worked example, sums over tetrahedra, a real
% field, and clear errors for bad slot data and sizes. Fails with error() on a mismatch.
function test_bulkdrive()
  usage = 'bulkdrive: this function requires 2 inputs: GEOM,EfieldD';
  G = struct('TetrahedraTotal', 1, 'EdgesTotal', 3, 'EdgesTNI', 1, 'EdgesTN', [2; 0; 0; 0; 0; 0], ...
             'BasisTC', [1; 0; 0; zeros(15, 1)], 'VolumeT', 0.5, 'Contrast_real', 2);
  E = [3 + 1i; 0; 0];
  expect_error(@() bulkdrive(G), usage, true);
  expect_error(@() bulkdrive(G, E, 1), usage, true);
  expect_error(@() bulkdrive(), usage, true);

  % The worked example; Contrast_imag is not read (G has none).
  V = bulkdrive(G, E);
  assert(isequal(size(V), [3 1]) && iscomplex(V), 'V must be a complex 3 x 1 column');
  assert(isequal(V, [0; 3 + 1i; 0]), 'worked example');
  % A real field reads as imaginary part zero.
  assert(isequal(bulkdrive(G, [3; 0; 0]), [0; 3; 0]));

  % Two tetrahedra sharing unknown 1, the second with two slots; by hand:
  % V(1) = 2 * 0.5 * (1, 0, 0).E1 + (-1) * 0.25 * (0, 2, 0).E2, V(3) = -1 * 0.25 * (0, 0, 4).E2.
  G2 = G;
  G2.TetrahedraTotal = 2;
  G2.EdgesTNI = [1, 2];
  G2.EdgesTN = [1 0 0 0 0 0; 1 3 0 0 0 0]';
  B = zeros(3, 6, 2);
  B(:, 1, 1) = [1; 0; 0];
  B(:, 1, 2) = [0; 2; 0];
  B(:, 2, 2) = [0; 0; 4];
  B(:, 3, 2) = [9; 9; 9]; % unused slot
  G2.BasisTC = B;
  G2.VolumeT = [0.5, 0.25];
  G2.Contrast_real = [2, -1];
  E2 = [1 + 2i, 5; 7, 3 - 1i; 0, 0.5i];
  V2 = bulkdrive(G2, E2);
  assert(abs(V2(1) - ((1 + 2i) - 0.5 * (3 - 1i))) < 1e-15 && V2(2) == 0 && ...
         abs(V2(3) - (-0.5i)) < 1e-15, 'sum over tetrahedra');

  % EdgesTotal 0 gives a 0 x 1 column; TetrahedraTotal 0 gives zeros.
  G0 = G;
  G0.TetrahedraTotal = 0;
  assert(isequal(bulkdrive(G0, zeros(3, 0)), zeros(3, 1)));
  G0.EdgesTotal = 0;
  assert(isequal(size(bulkdrive(G0, zeros(3, 0))), [0 1]));

  % Errors name the field; the process survives them.
  Gb = G;
  Gb.EdgesTNI = 7;
  expect_error(@() bulkdrive(Gb, E), 'bulkdrive: GEOM.EdgesTNI(1) = 7 is outside 0..6', true);
  Gb = G;
  Gb.EdgesTN(1) = 4;
  expect_error(@() bulkdrive(Gb, E), 'bulkdrive: GEOM.EdgesTN(1) = 4 is outside 1..3');
  Gb = G;
  Gb.EdgesTN(1) = 0;
  expect_error(@() bulkdrive(Gb, E), 'bulkdrive: GEOM.EdgesTN(1) = 0 is outside 1..3');
  Gb = G;
  Gb.BasisTC = [1; 0; 0];
  expect_error(@() bulkdrive(Gb, E), 'bulkdrive: GEOM.BasisTC holds 3 values but needs at least 18');
  expect_error(@() bulkdrive(G, [1; 2]), 'bulkdrive: EfieldD holds 2 values but needs at least 3');
  expect_error(@() bulkdrive(G, 'abc'), 'bulkdrive: EfieldD must be a double array');
  expect_error(@() bulkdrive(rmfield(G, 'VolumeT'), E), 'bulkdrive: GEOM.VolumeT is missing', true);
  expect_error(@() bulkdrive([], E), 'bulkdrive: GEOM must be a 1 x 1 struct');
  Gb = G;
  Gb.TetrahedraTotal = NaN;
  expect_error(@() bulkdrive(Gb, E), 'bulkdrive: GEOM.TetrahedraTotal must be a finite count');
  assert(isequal(bulkdrive(G, E), [0; 3 + 1i; 0]));
  disp('test_bulkdrive: passed');
end
