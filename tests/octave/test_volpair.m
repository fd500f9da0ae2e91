% Checks volpair's gateway from Octave: the usage message, the result struct (field order, 1 x K
% rows, also for K = 0 and K = 1), the quoted table values, and errors that name the argument.
% Fails with error() on a mismatch.
function test_volpair()
  usage = 'volpair: volpair.DLL requires the inputs: P, T ,coeffT, weightsT, Radius';
  P = [0 1 0 0 1; 0 0 1 0 1; 0 0 0 1 1];
  c = [0.25; 0.25; 0.25; 0.25];
  expect_error(@() volpair(P, [1; 2; 3; 4], c, 1), usage, true);
  expect_error(@() volpair(P, [1; 2; 3; 4], c, 1, 1, 0), usage, true);
  expect_error(@() volpair(), usage, true);

  s = volpair(P, [1; 2; 3; 4], c, 1, 1);
  assert(isstruct(s) && isequal(size(s), [1 1]), 'result must be a 1 x 1 struct');
  assert(isequal(fieldnames(s), {'IS'; 'JS'; 'SS'}), 'fields must be IS, JS, SS in that order');
  assert(isequal(size(s.IS), [1 1]) && isequal(size(s.JS), [1 1]) && isequal(size(s.SS), [1 1]));
  assert(s.IS == 0 && s.JS == 0 && abs(s.SS - 3.9919416) < 5e-8, 'single tetrahedron');
  assert(isa(s.IS, 'double') && isreal(s.SS));

  s = volpair(P, [1 2; 2 3; 3 4; 4 5], c, 1, 4);
  assert(isequal(s.IS, [0 1 1]) && isequal(s.JS, [0 0 1]), 'two tetrahedra in scan order');
  assert(abs(s.SS(1) - 3.9919416) < 5e-8);

  % K = 0: three 1 x 0 rows, for Radius <= 0 and for a T without columns.
  for r = {volpair(P, [1 2; 2 3; 3 4; 4 5], c, 1, 0), volpair(P, [1 2; 2 3; 3 4; 4 5], c, 1, -2), ...
           volpair(P, zeros(4, 0), c, 1, 4), volpair([], [], c, 1, 4)}
    t = r{1};
    assert(isequal(fieldnames(t), {'IS'; 'JS'; 'SS'}));
    assert(isequal(size(t.IS), [1 0]) && isequal(size(t.JS), [1 0]) && isequal(size(t.SS), [1 0]), ...
           'an empty table is three 1 x 0 rows');
  end

  T = [1; 2; 3; 4];
  expect_error(@() volpair(P, [1; 2; 3; 9], c, 1, 1), 'volpair: T(4) = 9 is outside 1..5');
  expect_error(@() volpair(P, [0; 2; 3; 4], c, 1, 1), 'volpair: T(1) = 0 is outside 1..5');
  expect_error(@() volpair(P, [1; 2; 3], c, 1, 1), 'volpair: T is 3 x 1; it must be 4 x Nt');
  expect_error(@() volpair(P(1:2, :), T, c, 1, 1), 'volpair: P is 2 x 5; it must be 3 x Np');
  expect_error(@() volpair(P, T, reshape([c c], 2, 4), [0.5 0.5], 1), 'volpair: coeffT is 2 x 4');
  expect_error(@() volpair(P, T, c(1:3), 1, 1), 'volpair: coeffT holds 3 values');
  expect_error(@() volpair(P, T, [c c], [0.5; 0.5], 1), ...
               'volpair: weightsT is a 2 x 1 column; it must be a 1 x Nq row');
  expect_error(@() volpair(P, int32(T), c, 1, 1), 'volpair: T must be a real double array');
  expect_error(@() volpair(single(P), T, c, 1, 1), 'volpair: P must be a real double array');
  expect_error(@() volpair(P, T, c, 'a', 1), 'volpair: weightsT must be a real double array');
  expect_error(@() volpair(P, T, c, 1, []), 'volpair: Radius must be a real double scalar');
  expect_error(@() volpair(P + 1i, T, c, 1, 1), 'volpair: P must be real');
  Pflat = [P, [2; 0; 0], [3; 0; 0], [2; 1; 0], [3; 1; 0]];
  expect_error(@() volpair(Pflat, [1 6; 2 7; 3 8; 4 9], c, 1, 1), ...
               'volpair: tetrahedron 2 (column 2 of T) is degenerate');
  % The module still answers after every error.
  s = volpair(P, T, c, 1, 1);
  assert(abs(s.SS - 3.9919416) < 5e-8);
  disp('test_volpair: passed');
end
