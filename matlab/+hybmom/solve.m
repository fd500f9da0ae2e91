function sol = solve(geom, GEOM, cst, f, excitation, varargin)
% SOLVE  All the solutions of a metal, dielectric or mixed problem from one factorisation.
%   sol = hybmom.solve(geom, GEOM, cst, f, excitation): geom the metal mesh (hybmom.build_geom) or [],
%   GEOM the dielectric body (hybmom.dielectric_geom, which also gives cst) or [], cst the constants
%   (hybmom.phys_const for metal alone), f the frequency in Hz (complex: omega = 2 pi f with
%   Im omega > 0 for a decaying field), excitation one or more excitation structs (struct array or
%   cell; see hybmom.excitation_rhs). The right-hand sides of all K excitations go to hybmat in one
%   call: one fill, one factorisation, K solves.
%   sol = hybmom.solve(..., 'Progress', tf) prints a line while hybmat runs (default: on from 2000
%   unknowns).
%   sol = hybmom.solve(..., 'Method', 'compressed', 'Tolerance', 1e-4) solves with the compressed
%   matrix and an iterative or hierarchical direct solver (hybmat's cst.Compression) instead of
%   the dense matrix: memory and time grow about as N log N instead of N^2 and N^3, and the error
%   of X is a few times the tolerance. Its entries take the same rules as the dense matrix's
%   (the accurate rule for distant metal pairs and metal-dielectric pairs by default).
%   'MemoryBudget', bytes (default half the machine's memory): a compressed solve that would need
%   more is refused before it starts. 'Method', 'dense' (the default) is the dense matrix.
%   'Solver' (compressed only): 'gmres' (the default), 'cocg' (the complex symmetric conjugate
%   gradient) or 'direct' (the hierarchical LDL^T at the tolerance, its result refined by a few
%   GMRES steps); 'Preconditioner' of gmres and cocg: 'block-jacobi' (least memory; about as
%   fast as the factor for one excitation), 'hierarchical' (a loose hierarchical LDL^T: costs more
%   once, then a few iterations per excitation) or 'auto' (the default: block-Jacobi for metal
%   alone with one excitation, hierarchical for two or more or with a dielectric body, where block-Jacobi
%   stalls; a block-Jacobi solve not converged after 1,500 iterations goes on with the
%   hierarchical factor).
%   'Precision' (compressed only): 'double' (the default) or 'single': the compressed matrix's
%   low-rank factors, and at a Tolerance of 1e-4 or looser its dense blocks too, stored in single
%   precision (its products still summed in double): half the matrix's memory (a quarter less at
%   tighter tolerances), the error of X changed by under 10 %.
%
%   sol.X   N x K hybmat solution (metal rows first), column k for excitation k
%   sol.I   Nm x K metal edge currents in A, I = j omega X (what radprobe and hybmom.far_field take)
%   sol.D   Nd x K dielectric unknowns, the flux of D in C (hybmom.dielectric_fields)
%   sol.f, sol.omega, sol.k, sol.excitation (1 x K cell, defaults filled in), sol.time (s)
%   sol.AccurateFill  the rule used (hybmom.solution_far_field sums the far field with it)
%   sol.compression   with 'Method', 'compressed': hybmat's info struct (solver iterations and
%                     residual per column, ranks, bytes, seconds per stage); [] for dense
%
%   cst.AccurateFill is set to true when cst has no such field (the accurate rule for distant metal
%   pairs, and plane waves tested at the triangles' rule points, as hybmom.far_field sums by
%   default; pass cst.AccurateFill = false for the plain centroid rules), with either method.
%   A mesh coarser than 10 edges per wavelength at f gives the warning
%   hybmom:coarseMesh.
%   Example: [P, t] = hybmom.sphere_mesh(0.3, 2); geom = hybmom.build_geom(P, t);
%     sol = hybmom.solve(geom, [], hybmom.phys_const(), 159e6, struct('type', 'plane_wave'));
%
%   See also hybmom.build_geom, hybmom.dielectric_geom, hybmom.phys_const, hybmom.excitation_rhs, hybmat.
opts = struct('Progress', [], 'Method', 'dense', 'Tolerance', 1e-4, 'MemoryBudget', [], ...
              'Solver', [], 'Preconditioner', [], 'Precision', []);
opts = hybmom.parse_options(opts, varargin, 'solve');
compressed = solve_method(opts);
if ~isfield(cst, 'AccurateFill')
  cst.AccurateFill = true;
end
if isempty(geom) && isempty(GEOM)
  error('solve: give a metal mesh geom, a dielectric body GEOM, or both');
end
if ~isscalar(f) || ~isfinite(f) || real(f) <= 0
  error('solve: f must be one frequency in Hz with a positive real part');
end
excitation = hybmom.excitation_list(excitation);
[nm, nd] = hybmom.unknown_counts(geom, GEOM);
epl = hybmom.edges_per_wavelength(geom, GEOM, cst, f);
if epl < 10
  warning('hybmom:coarseMesh', ['solve: %.1f edges per wavelength at %.4g Hz (below 10): ', ...
          'expect errors of a dB or more'], epl, abs(f));
end
t0 = tic;
V = hybmom.excitation_rhs(geom, GEOM, cst, f, excitation);
show = opts.Progress;
if isempty(show)
  show = nm + nd >= 2000;
end
omega = 2 * pi * f;
info = [];
if compressed
  cst.Compression = opts.Tolerance;
  cst.CompressionBudget = opts.MemoryBudget;
  cst.CompressionProgress = logical(show);
  cst.CompressionSolver = opts.Solver;
  cst.CompressionPreconditioner = opts.Preconditioner;
  cst.CompressionPrecision = opts.Precision;
  if show
    fprintf('solve: %d unknowns, %d right-hand side(s), compressed to %g, %s:\n', nm + nd, ...
            numel(excitation), opts.Tolerance, rule_name(cst));
  end
  [X, info] = hybmat(geom, GEOM, cst, real(omega), imag(omega), 1, V);
else
  if show
    fprintf('solve: %d unknowns, %d right-hand side(s), %s: fill and factorisation ...', ...
            nm + nd, numel(excitation), rule_name(cst));
  end
  X = hybmat(geom, GEOM, cst, real(omega), imag(omega), 1, V);
end
if show && compressed
  fprintf('solve: done in %.1f s\n', toc(t0));
elseif show
  fprintf(' done in %.1f s\n', toc(t0));
end
sol.f = f;
sol.omega = omega;
sol.k = omega / cst.c;
sol.X = X;
sol.I = 1j * omega * X(1:nm, :);
sol.D = X(nm + 1:end, :);
sol.excitation = excitation;
sol.AccurateFill = cst.AccurateFill;   % the rule of the matrix, the excitation and the far field
sol.compression = info;
sol.time = toc(t0);
end

function compressed = solve_method(opts)
% True for 'Method', 'compressed', whose tolerance and budget are checked here so that the
% message names the option (hybmat checks them again, naming its fields).
if ~ischar(opts.Method) || ~any(strcmpi(opts.Method, {'dense', 'compressed'}))
  error('solve: Method must be ''dense'' or ''compressed''');
end
compressed = strcmpi(opts.Method, 'compressed');
if ~compressed
  if ~isempty(opts.Solver) || ~isempty(opts.Preconditioner) || ~isempty(opts.Precision)
    error('solve: Solver, Preconditioner and Precision are options of ''Method'', ''compressed''');
  end
  return;
end
check_choice(opts.Solver, 'Solver', {'gmres', 'cocg', 'direct'});
check_choice(opts.Preconditioner, 'Preconditioner', {'block-jacobi', 'hierarchical', 'auto'});
check_choice(opts.Precision, 'Precision', {'double', 'single'});
if strcmp(opts.Solver, 'direct') && ~isempty(opts.Preconditioner)
  error('solve: Preconditioner does not apply to ''Solver'', ''direct''');
end
tol = opts.Tolerance;
if ~isnumeric(tol) || ~isreal(tol) || ~isscalar(tol) || ~(tol > 0 && tol < 1)
  error('solve: Tolerance must be a relative tolerance in (0, 1), e.g. 1e-4');
end
b = opts.MemoryBudget;
if ~isempty(b) && (~isnumeric(b) || ~isreal(b) || ~isscalar(b) || ~(b >= 1) || ~isfinite(b))
  error('solve: MemoryBudget must be a positive number of bytes');
end
end

function check_choice(value, name, choices)
% An empty value is the default; anything else must be one of the choices, as hybmat spells them.
if ~isempty(value) && (~ischar(value) || ~any(strcmp(value, choices)))
  error('solve: %s must be ''%s''', name, strjoin(choices, ''', '''));
end
end

function s = rule_name(cst)
% The rule of the far metal pairs, as the progress line names it.
if isequal(cst.AccurateFill, true)
  s = 'accurate fill';
else
  s = 'one-point fill';
end
end
