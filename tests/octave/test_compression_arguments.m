% Checks hybmat's compression fields (const.Compression, CompressionBudget, CompressionSolver,
% CompressionPreconditioner, CompressionPrecision) and hybmom.solve's 'Method', 'Solver',
% 'Preconditioner' and 'Precision' options: every bad value refused with a message naming the
% field or option, single storage halving the bytes within float rounding of the solve, the memory
% refusal with its figures, flag 0 near the dense estimate, and an empty field keeping the dense
% path bit for bit.
% Fails with error() when a bad value is accepted, named wrongly, or takes the host down.
function test_compression_arguments()
  warning('off', 'hybmom:coarseMesh');
  cst = hybmom.phys_const();
  cst.AccurateFill = false;
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  f = 2 / 0.3 * cst.c / (2 * pi);
  % Refusals, each naming the field or option; the host survives every one.
  [P, t] = hybmom.sphere_mesh(0.3, 2);
  small = hybmom.build_geom(P, t);
  V = sheetdrive(small, hybmom.plane_wave(small, 2 / 0.3, [0 0 1], [1 0 0]));
  w = 2 * pi * f;
  bad = {'Compression', 0, 'hybmat: const.Compression must be a relative tolerance in (0, 1)'; ...
         'Compression', 1, 'hybmat: const.Compression must be a relative tolerance in (0, 1)'; ...
         'Compression', NaN, 'hybmat: const.Compression must be a relative tolerance in (0, 1)'; ...
         'Compression', [1e-4 1e-3], 'hybmat: const.Compression must be a relative tolerance'; ...
         'Compression', 1e-4j, 'hybmat: const.Compression must be a relative tolerance'; ...
         'Compression', '1e-4', 'hybmat: const.Compression must be a relative tolerance'; ...
         'CompressionBudget', -5, 'hybmat: const.CompressionBudget must be a positive'; ...
         'CompressionBudget', Inf, 'hybmat: const.CompressionBudget must be a positive'; ...
         'CompressionSolver', 'lu', 'hybmat: const.CompressionSolver must be "gmres", "cocg" or "direct" (got "lu")'; ...
         'CompressionSolver', 'GMRES', 'hybmat: const.CompressionSolver must be'; ...
         'CompressionSolver', 3, 'hybmat: const.CompressionSolver must be'; ...
         'CompressionSolver', ['gm'; 'rs'], 'hybmat: const.CompressionSolver must be'; ...
         'CompressionPreconditioner', 'ilu', 'hybmat: const.CompressionPreconditioner must be "block-jacobi", "hierarchical" or "auto"'; ...
         'CompressionPreconditioner', {'hierarchical'}, 'hybmat: const.CompressionPreconditioner must be'; ...
         'CompressionPrecision', 'float', 'hybmat: const.CompressionPrecision must be "double" or "single" (got "float")'; ...
         'CompressionPrecision', 32, 'hybmat: const.CompressionPrecision must be'};
  for q = 1:size(bad, 1)
    c = cst;
    c.Compression = 1e-4;
    c.(bad{q, 1}) = bad{q, 2};
    expect_error(@() hybmat(small, [], c, w, 0, 1, V), bad{q, 3});
  end
  % The solver's fields are checked without Compression too, and a preconditioner is refused
  % with the direct solver.
  c = cst;
  c.CompressionSolver = 'qr';
  expect_error(@() hybmat(small, [], c, w, 0, 1, V), 'hybmat: const.CompressionSolver must be');
  c = cst;
  c.CompressionPrecision = 'Single';
  expect_error(@() hybmat(small, [], c, w, 0, 1, V), 'hybmat: const.CompressionPrecision must be');
  c = cst;
  c.Compression = 1e-4;
  c.CompressionSolver = 'direct';
  c.CompressionPreconditioner = 'hierarchical';
  expect_error(@() hybmat(small, [], c, w, 0, 1, V), ...
               'hybmat: const.CompressionPreconditioner does not apply to const.CompressionSolver = "direct"');
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', ...
                                'Solver', 'lu'), 'solve: Solver must be ''gmres'', ''cocg'', ''direct''');
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', ...
                                'Preconditioner', 'ilu'), 'solve: Preconditioner must be');
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', ...
                                'Precision', 'half'), 'solve: Precision must be ''double'', ''single''');
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Solver', 'cocg'), ...
               'solve: Solver, Preconditioner and Precision are options of ''Method'', ''compressed''');
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Precision', 'single'), ...
               'solve: Solver, Preconditioner and Precision are options of ''Method'', ''compressed''');
  c = cst;
  c.Compression = 1e-4;
  % Flag 0: the estimate from the hierarchical factorisation, near the dense estimate (both are
  % estimates of the same number, within the estimator's factor of a few).
  rc = hybmat(small, [], c, w, 0, 0);
  dense = hybmat(small, [], cst, w, 0, 0);
  assert(rc >= dense / 3 && rc <= 3 * dense, 'flag 0: %g against the dense %g', rc, dense);
  c.CompressionBudget = 1e5;
  refusal = 'hybmat: the compressed solve of 480 unknowns would need about';
  expect_error(@() hybmat(small, [], c, w, 0, 1, V), refusal);
  try
    hybmat(small, [], c, w, 0, 1, V);
  catch err
    assert(~isempty(strfind(err.message, 'more than its memory budget of 9.31e-05 GiB')), ...
           'the refusal does not give the budget: %s', err.message);
  end
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', ...
                                'MemoryBudget', 1e5), refusal);
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Method', 'fast'), ...
               'solve: Method must be ''dense'' or ''compressed''');
  expect_error(@() hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', ...
                                'Tolerance', 2), 'solve: Tolerance must be');
  % Absent or empty: the dense path, bit for bit.
  c = cst;
  c.Compression = [];
  assert(isequal(hybmat(small, [], c, w, 0, 1, V), hybmat(small, [], cst, w, 0, 1, V)));
  % A compressed solve runs after every refusal, with its report.
  c = cst;
  c.Compression = 1e-4;
  [X, info] = hybmat(small, [], c, w, 0, 1, V);
  assert(isequal(size(X), [480 1]) && isequal(size(info.Iterations), [1 1]));
  % The preconditioner of metal alone by the number of right-hand sides: block-Jacobi for one,
  % the hierarchical factor from two.
  assert(strcmp(info.Solver, 'gmres') && strcmp(info.Preconditioner, 'block-jacobi'));
  [X, info] = hybmat(small, [], c, w, 0, 1, [V, 2 * V]);
  assert(isequal(size(X), [480 2]) && isequal(size(info.Iterations), [1 2]));
  assert(strcmp(info.Preconditioner, 'hierarchical'), 'two columns: %s', info.Preconditioner);
  assert(norm(X(:, 2) - 2 * X(:, 1)) <= 1e-3 * norm(X(:, 2)));
  % Each solver choice through the toolkit against the dense solve.
  dense = hybmom.solve(small, [], cst, f, wave);
  choices = {'gmres', 'hierarchical'; 'cocg', 'block-jacobi'; 'cocg', []; 'direct', []};
  for q = 1:size(choices, 1)
    sol = hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', 'Tolerance', 1e-4, ...
                       'Solver', choices{q, 1}, 'Preconditioner', choices{q, 2});
    e = norm(sol.X - dense.X) / norm(dense.X);
    assert(e <= 1e-3, '%s: error %g against the dense solve', choices{q, 1}, e);
    assert(sol.compression.Residual <= 1e-5, '%s: residual %g', choices{q, 1}, ...
           sol.compression.Residual);
  end
  % Single storage: half the bytes, and the solve as close to the dense one as the double's (both
  % stop at a residual of 1e-5, which sets their difference; float rounding is far below it).
  both = {};
  for precision = {'double', 'single'}
    both{end + 1} = hybmom.solve(small, [], cst, f, wave, 'Method', 'compressed', ...
                                 'Tolerance', 1e-4, 'Precision', precision{1});
  end
  assert(both{2}.compression.StoredBytes == both{1}.compression.StoredBytes / 2, ...
         'single: %g bytes against %g', both{2}.compression.StoredBytes, ...
         both{1}.compression.StoredBytes);
  e = [norm(both{1}.X - dense.X), norm(both{2}.X - dense.X)] / norm(dense.X);
  assert(e(2) <= 1e-3, 'single: error %g against the dense solve (double: %g)', e(2), e(1));
  assert(both{2}.compression.Residual <= 1e-5, 'single: residual %g', both{2}.compression.Residual);
end
