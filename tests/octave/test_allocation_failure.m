% Checks that a hybmat call whose moment matrix cannot be allocated (16 N^2 bytes beyond any
% address space) ends with a message giving N, and that the process still answers afterwards.
function test_allocation_failure()
  % N = 4e6 metal edges, 25 per triangle as plus and as minus edge: the arrays take ~200 MB, the
  % matrix would take 256 TB.
  nt = 160000;
  nm = 25 * nt;
  tri = repelem(1:nt, 25);
  geom = struct('TrianglesTotal', nt, 'EdgesTotal', nm, 'TriP', tri, 'TriM', tri, ...
                'VerP', ones(1, nm), 'VerM', 2 * ones(1, nm), 'EdgeLength', ones(1, nm), ...
                'PointsFC', zeros(3, nt), 'PointsFCRho', zeros(3, 3, nt), 'OrderM', 1, ...
                'PointsM', zeros(3, 1, nt), 'PointsMRho', zeros(3, 1, 3, nt), 'WM', 1, ...
                'ttIS', zeros(1, 0), 'ttJS', zeros(1, 0), 'ttSS', zeros(1, 0), 'ttRS', zeros(9, 0));
  clear tri;
  cst = struct('epsilon', 8.854e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [], 'tan_delta', []);
  small = mesh_tet_surface();
  before = outcome(@() hybmat(small, [], cst, 2e9, 1e7, 0));
  msg = 'hybmat: cannot allocate the moment matrix for N = 4000000 unknowns';
  for attempt = 1:2
    expect_error(@() hybmat(geom, [], cst, 1e9, 0, 0), msg);
  end
  clear geom;
  % The empty structure has the condition estimate 1; a small mesh still assembles after the
  % failures, with the same result as before them.
  assert(hybmat([], [], cst, 1e9, 0, 0) == 1);
  assert(isequal(outcome(@() hybmat(small, [], cst, 2e9, 1e7, 0)), before));
  disp('test_allocation_failure: passed');
end

% The result of f, or its error message.
function r = outcome(f)
  try
    r = f();
  catch err
    r = err.message;
  end
end
