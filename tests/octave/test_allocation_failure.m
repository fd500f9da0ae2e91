% Checks that a hybmat call whose moment matrix cannot be allocated (16 N^2 bytes beyond any
% address space) ends with a message giving N, and that the process still answers afterwards.
function test_allocation_failure()
  cst = struct('epsilon', 8.854e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [], 'tan_delta', []);
  small = mesh_tet_surface();
  before = outcome(@() hybmat(small, [], cst, 2e9, 1e7, 0));
  msg = 'hybmat: cannot allocate the moment matrix for N = 4000000 unknowns';

  % N = 4e6 dielectric unknowns on a body without tetrahedra or faces: every array is empty and
  % the matrix alone would take 256 TB.
  body = mesh_two_tets();
  for f = fieldnames(body)'
    body.(f{1}) = zeros(1, 0);
  end
  body.TetrahedraTotal = 0;
  body.FacesNontrivial = 0;
  body.EdgesTotal = 4e6;
  body.OrderT = 1;
  body.OrderF = 1;
  body.WT = 1;
  body.WF = 1;
  expect_error(@() hybmat([], body, cst, 1e9, 0, 0), msg);

  % The same N as metal edges, 25 per triangle as plus and as minus edge: the arrays pass every
  % check (~200 MB) and the matrix still cannot be had.
  nt = 160000;
  nm = 25 * nt;
  tri = repelem(1:nt, 25);
  geom = struct('TrianglesTotal', nt, 'EdgesTotal', nm, 'TriP', tri, 'TriM', tri, ...
                'VerP', ones(1, nm), 'VerM', 2 * ones(1, nm), 'EdgeLength', ones(1, nm), ...
                'PointsFC', zeros(3, nt), 'PointsFCRho', zeros(3, 3, nt), 'OrderM', 1, ...
                'PointsM', zeros(3, 1, nt), 'PointsMRho', zeros(3, 1, 3, nt), 'WM', 1, ...
                'ttIS', zeros(1, 0), 'ttJS', zeros(1, 0), 'ttSS', zeros(1, 0), 'ttRS', zeros(9, 0));
  clear tri;
  for attempt = 1:2
    expect_error(@() hybmat(geom, [], cst, 1e9, 0, 0), msg);
  end
  clear geom;

  % The empty structure has the condition estimate 1; a small mesh gives the same result as before
  % the failures.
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
