% Checks hybmat's argument contract from Octave: the usage message, flag truncation, results for
% N = 0, and clear errors for bad V, const and struct arguments. Fails with error() on a mismatch.
function test_hybmat_arguments()
  cst = struct('epsilon', 8.854e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [], 'tan_delta', []);
  usage = ['hybmat: this function requires at least six inputs: geom, GEOM, const, ', ...
           'omega_re, omega_im, flag, and (optional) V'];
  expect_error(@() hybmat([], [], cst, 1, 0), usage, true);
  expect_error(@() hybmat(), usage, true);

  % Both meshes empty: N = 0. The condition estimate of an empty matrix is 1 and the solution is
  % an empty column; six arguments suffice for flag 0.
  for flag = [0, 0.7, -0.5]
    r = hybmat([], [], cst, 1e9, 0, flag);
    assert(isequal(size(r), [1 1]) && r == 1, 'rcond for N = 0 must be 1');
  end
  for flag = [1, 1.9]
    x = hybmat([], [], cst, 1e9, 0, flag, []);
    assert(isequal(size(x), [0 1]), 'solution for N = 0 must be 0 x 1');
  end
  % flag 2: assembled and scaled, then discarded; no result is created.
  hybmat([], [], cst, 1e9, 0, 2);

  expect_error(@() hybmat([], [], cst, 1e9, 0, 1), 'hybmat: V is missing');
  expect_error(@() hybmat([], [], cst, 1e9, 0, NaN), 'hybmat: flag must be finite');
  expect_error(@() hybmat([], [], rmfield(cst, 'mu'), 1e9, 0, 0), 'hybmat: const.mu is missing');
  expect_error(@() hybmat([], [], cst, 'x', 0, 0), 'hybmat: omega_re must be a real double scalar');
  expect_error(@() hybmat([], [], cst, 1e9, 1i, 0), 'hybmat: omega_im must be real');
  expect_error(@() hybmat(3, [], cst, 1e9, 0, 0), 'hybmat: geom must be a 1 x 1 struct or []');
  expect_error(@() hybmat([], {1}, cst, 1e9, 0, 0), 'hybmat: GEOM must be a 1 x 1 struct or []');
  expect_error(@() hybmat([], [], [], 1e9, 0, 0), 'hybmat: const must be a 1 x 1 struct');
  expect_error(@() hybmat(struct('x', 1), [], cst, 1e9, 0, 0), 'hybmat: geom.TrianglesTotal is missing');
  % The process survives all of the above and still answers.
  assert(hybmat([], [], cst, 1e9, 0, 0) == 1);
  disp('test_hybmat_arguments: passed');
end
