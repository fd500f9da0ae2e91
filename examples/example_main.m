% The smallest meaningful hybmat call, until the sphere example lands: a 1 x 1 moment matrix is not
% yet assembled from a mesh here, so this prints the condition estimate of the empty structure and
% shows that the modules load and answer.
function example_main()
  cst = struct('epsilon', 8.854187817e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [], 'tan_delta', []);
  r = hybmat([], [], cst, 2 * pi * 1e9, 0, 0);
  printf('hybmat loaded; reciprocal condition of the empty structure: %g\n', r);
end
