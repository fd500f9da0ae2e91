function [Fth, Fph] = solution_far_field(geom, GEOM, cst, sol, theta, phi, cols)
% SOLUTION_FAR_FIELD  Far-field patterns of the solutions of hybmom.solve.
%   [Fth, Fph] = hybmom.solution_far_field(geom, GEOM, cst, sol, theta, phi): F = lim r exp(j k r) E
%   (volts; theta and phi components) of every column of sol in the directions (theta, phi)
%   (radians, vectors of equal length or a scalar with a vector): n x K each. Metal currents go
%   through hybmom.far_field (radprobe), the body's polarisation through hybmom.dielectric_far_field.
%   ... = hybmom.solution_far_field(..., cols) takes only the solution columns cols (n x numel(cols)).
%   The far field is summed with the rule the solution was computed with (sol.AccurateFill, set by
%   hybmom.solve), whatever cst says. The bistatic RCS of column q is hybmom.bistatic_rcs(Fth(:, q), Fph(:, q), amplitude of wave q).
%
%   See also hybmom.solve, hybmom.far_field, radprobe, hybmom.dielectric_far_field, hybmom.bistatic_rcs.
if nargin < 7
  cols = 1:size(sol.X, 2);
end
if isfield(sol, 'AccurateFill')
  cst.AccurateFill = sol.AccurateFill;
end
n = max(numel(theta), numel(phi));
Fth = complex(zeros(n, numel(cols)));
Fph = Fth;
for q = 1:numel(cols)
  [a, b] = hybmom.dielectric_total_far_field(geom, GEOM, cst, sol.X(:, cols(q)), real(sol.f), ...
                                             theta, phi);
  Fth(:, q) = a(:);
  Fph(:, q) = b(:);
end
end
