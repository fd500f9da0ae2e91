% Checks radprobe's argument contract from Octave: the usage message, result shapes for one, two
% or three outputs and for M = 0 or NT = 0, and errors naming the bad field. Fails with error().
function test_radprobe_arguments()
  cst = struct('epsilon', 8.854187817e-12, 'mu', 4e-7 * pi, 'c', 299792458);
  g = element();
  I = 0.3 - 0.4i;
  f = 3e8;
  pts = [0.2 -1 0.05; 0.1 0.5 0.02; 0.4 2 0];   % three points, one of them close to the mesh

  usage = 'radprobe: this function requires 7 inputs: const, geom, I, frequency, Points, Radius, option';
  expect_error(@() radprobe(), usage, true);
  expect_error(@() radprobe(cst, g, I, f, pts, 2), usage, true);
  expect_error(@() radprobe(cst, g, I, f, pts, 2, 0, 0), usage, true);

  [S, E, H] = radprobe(cst, g, I, f, pts, 2, 0);
  assert(isequal(size(S), [3 3]) && isreal(S), 'S must be real 3 x M');
  assert(isequal(size(E), [3 3]) && iscomplex(E), 'E must be complex 3 x M');
  assert(isequal(size(H), [3 3]) && iscomplex(H), 'H must be complex 3 x M');
  assert(all(isfinite([S(:); E(:); H(:)])), 'fields must be finite');
  Sref = 0.5 * real(cross(E, conj(H)));
  assert(max(abs(S(:) - Sref(:))) <= 1e-12 * max(abs(S(:))), 'S must be Re(E x conj H) / 2');

  % Fewer outputs: the same values; the option's value and extra coefficients change nothing.
  S1 = radprobe(cst, g, I, f, pts, 2, 0);
  [S2, E2] = radprobe(cst, g, I, f, pts, 2, 'anything');
  [S3, E3, H3] = radprobe(cst, g, [I; 5; 7i], f, pts, 2, 42);
  assert(isequal(S1, S) && isequal(S2, S) && isequal(E2, E), 'fewer outputs must not change values');
  assert(isequal(S3, S) && isequal(E3, E) && isequal(H3, H), 'option and extra I must not matter');
  radprobe(cst, g, I, f, pts, 2, 0);  % no output requested: ans only

  % A real I is read with imaginary part zero; TriP = 1.9 is triangle 1.
  [~, Er] = radprobe(cst, g, 0.3, f, pts, 2, 0);
  [~, Ec] = radprobe(cst, g, complex(0.3, 0), f, pts, 2, 0);
  assert(isequal(Er, Ec), 'real I must read as imaginary part zero');
  g19 = g; g19.TriP = 1.9; g19.t(1:3, :) = g19.t(1:3, :) + 0.5;
  [~, E19] = radprobe(cst, g19, I, f, pts, 2, 0);
  assert(isequal(E19, E), 'indices must be truncated');

  % M = 0 and NT = 0.
  for P0 = {zeros(3, 0), []}
    [S0, E0, H0] = radprobe(cst, g, I, f, P0{1}, 2, 0);
    assert(isequal(size(S0), [3 0]) && isequal(size(E0), [3 0]) && isequal(size(H0), [3 0]), ...
           'M = 0 gives three 3 x 0 results');
  end
  empty = struct('TrianglesTotal', 0, 'EdgesTotal', 0, 'EdgeLength', [], 'TriP', [], 'TriM', [], ...
                 'VerP', [], 'VerM', [], 'PointsFCRho', [], 'PointsFC', [], 'P', [], 't', [], ...
                 'AreaF', []);
  [Se, Ee, He] = radprobe(cst, empty, [], f, pts, 2, 0);
  assert(isequal(Se, zeros(3, 3)) && isequal(Ee, complex(zeros(3, 3))) && ...
         isequal(He, complex(zeros(3, 3))), 'NT = 0 gives zero fields');

  % Errors name the argument or field; nothing is computed.
  bad = g; bad.TriM = 3;
  expect_error(@() radprobe(cst, bad, I, f, pts, 2, 0), 'radprobe: geom.TriM(1) = 3 is outside 1..2');
  bad = g; bad.VerP = 4;
  expect_error(@() radprobe(cst, bad, I, f, pts, 2, 0), 'radprobe: geom.VerP(1) = 4 is outside 1..3');
  bad = g; bad.t(2, 2) = 5;
  expect_error(@() radprobe(cst, bad, I, f, pts, 2, 0), 'radprobe: geom.t(2,2) = 5');
  bad = g; bad.t = bad.t(1:3, :);
  expect_error(@() radprobe(cst, bad, I, f, pts, 2, 0), 'radprobe: geom.t must be 4 x NT');
  bad = g; bad.PointsFCRho = bad.PointsFCRho(:, :, 1);
  expect_error(@() radprobe(cst, bad, I, f, pts, 2, 0), 'radprobe: geom.PointsFCRho holds 9 values');
  bad = g; bad.AreaF = 1;
  expect_error(@() radprobe(cst, bad, I, f, pts, 2, 0), 'radprobe: geom.AreaF holds 1 values');
  expect_error(@() radprobe(cst, rmfield(g, 'P'), I, f, pts, 2, 0), 'radprobe: geom.P is missing');
  expect_error(@() radprobe(rmfield(cst, 'c'), g, I, f, pts, 2, 0), 'radprobe: const.c is missing');
  expect_error(@() radprobe(cst, g, [], f, pts, 2, 0), 'radprobe: I holds 0 values');
  expect_error(@() radprobe(cst, g, I, f, pts(1:2, :), 2, 0), 'radprobe: Points must have 3 rows');
  expect_error(@() radprobe(cst, g, I, 0, pts, 2, 0), 'radprobe: frequency must be finite');
  expect_error(@() radprobe(cst, g, I, f, pts, [], 0), 'radprobe: Radius must be a real double scalar');
  expect_error(@() radprobe(cst, 7, I, f, pts, 2, 0), 'radprobe: geom must be a 1 x 1 struct');

  % The process survives all of the above and still answers.
  assert(isequal(radprobe(cst, g, I, f, pts, 2, 0), S));
  disp('test_radprobe_arguments: passed');
end

% Two triangles sharing the edge from (0, -0.05, 0) to (0, 0.05, 0), one edge unknown.
function g = element()
  P = [-0.08 0 0 0.07; 0 -0.05 0.05 0.01; 0 0 0 0.01];
  tri = [1 2 3; 4 3 2]';
  g.TrianglesTotal = 2;
  g.EdgesTotal = 1;
  g.P = P;
  g.t = [tri; 1 1];
  g.TriP = 1; g.TriM = 2; g.VerP = 1; g.VerM = 1;
  g.EdgeLength = 0.1;
  g.PointsFC = zeros(3, 2);
  g.PointsFCRho = zeros(3, 3, 2);
  g.AreaF = zeros(1, 2);
  for k = 1:2
    V = P(:, tri(:, k));
    c = mean(V, 2);
    g.PointsFC(:, k) = c;
    g.PointsFCRho(:, :, k) = c - V;
    g.AreaF(k) = norm(cross(V(:, 2) - V(:, 1), V(:, 3) - V(:, 1))) / 2;
  end
end
