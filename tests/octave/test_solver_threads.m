% Solves an irregular plate of 2,432 triangles (flag 1, then flag 0) in Octave processes with 1, 2,
% 4 and all threads (the class of call that crashed inside the BLAS's Level-2 kernels); fails when a process
% dies or the solutions or condition estimates of two thread counts differ by more than 1e-12.
function test_solver_threads()
  here = fileparts(mfilename('fullpath'));
  modules = fileparts(which('hybmat'));
  toolkit = fileparts(fileparts(which('hybmom.build_geom')));
  counts = unique([1 2 4 nproc()]);
  X = {};
  rc = [];
  for n = counts
    file = [tempname() '.bin'];
    cmd = sprintf(['OMP_NUM_THREADS=%d "%s" --norc --no-gui --no-history -q --eval ' ...
                   '"addpath(''%s''); addpath(''%s''); addpath(''%s''); ' ...
                   'irregular_plate_solve(''%s'', 1)"'], ...
                  n, fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), modules, toolkit, here, file);
    [status, out] = system(cmd);
    assert(status == 0, sprintf('the process with %d threads failed (status %d): %s', n, status, out));
    s = load(file);
    delete(file);
    assert(s.NT >= 2000 && s.NT <= 3000);
    X{end + 1} = s.X;
    rc(end + 1) = s.rc;
  end
  for k = 2:numel(counts)
    d = norm(X{k} - X{1}, 'fro') / norm(X{1}, 'fro');
    assert(d < 1e-12, sprintf('%d threads: solution differs by %g from one thread', counts(k), d));
    assert(abs(rc(k) - rc(1)) < 1e-12 * rc(1), ...
           sprintf('%d threads: rcond %g, one thread %g', counts(k), rc(k), rc(1)));
  end
end
