% Checks sheetdrive from Octave: its argument message, the constant-field identity, truncated counts
% and the refusal of fields or arrays that would be read out of range; fails with error() otherwise.
function test_sheetdrive()
  usage = 'sheetdrive: this function requires 2 inputs: geom,Eradprobe';
  [geom, mesh] = metal_plate(3, 2, 0.5, 0.3, 0.4, 0.2);
  NT = geom.TrianglesTotal;
  expect_error(@() sheetdrive(), usage, true);
  expect_error(@() sheetdrive(geom), usage, true);
  expect_error(@() sheetdrive(geom, zeros(3, NT), 1), usage, true);

  % A field that is the same at every centroid: V = L E . (centroid of T- - centroid of T+).
  E0 = [0.7 - 0.2i; -1.3 + 0.5i; 0.4];
  V = sheetdrive(geom, repmat(E0, 1, NT));
  d = geom.PointsFC(:, geom.TriM) - geom.PointsFC(:, geom.TriP);
  expected = (geom.EdgeLength .* (E0.' * d)).';
  assert(isequal(size(V), [geom.EdgesTotal, 1]) && iscomplex(V));
  assert(max(abs(V - expected)) < 1e-14 * max(abs(expected)), 'constant-field identity');
  % A real field gives a real V with the same real part.
  Vr = sheetdrive(geom, repmat(real(E0), 1, NT));
  assert(all(imag(Vr) == 0) && max(abs(real(Vr) - real(V))) == 0);

  % Counts are truncated: 3.7 edges are 3 rows; no edges give a 0 x 1 result.
  g3 = geom; g3.EdgesTotal = 3.7;
  assert(isequal(size(sheetdrive(g3, repmat(E0, 1, NT))), [3, 1]));
  g0 = geom; g0.EdgesTotal = 0;
  assert(isequal(size(sheetdrive(g0, [])), [0, 1]));

  % The field needs three values per triangle up to the largest one the edges use.
  expect_error(@() sheetdrive(geom, zeros(3, NT - 1)), ...
               sprintf('sheetdrive: Eradprobe holds %d values but needs at least %d', 3 * (NT - 1), 3 * NT));
  bad = geom; bad.VerM(4) = 3.9 + 1;
  expect_error(@() sheetdrive(bad, zeros(3, NT)), 'sheetdrive: geom.VerM(4) = 4.9 is outside 1..3');
  bad = geom; bad.TriP(1) = 0;
  expect_error(@() sheetdrive(bad, zeros(3, NT)), 'sheetdrive: geom.TriP(1) = 0 is outside 1..12');
  bad = rmfield(geom, 'PointsFCRho');
  expect_error(@() sheetdrive(bad, zeros(3, NT)), 'sheetdrive: geom.PointsFCRho is missing');
  bad = geom; bad.PointsFCRho = bad.PointsFCRho(:, :, 1:end-1);
  expect_error(@() sheetdrive(bad, zeros(3, NT)), 'sheetdrive: geom.PointsFCRho holds');
  expect_error(@() sheetdrive(3, zeros(3, NT)), 'sheetdrive: geom must be a 1 x 1 struct');
  disp('test_sheetdrive: passed');
end
