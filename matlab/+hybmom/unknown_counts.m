function [nm, nd] = unknown_counts(geom, GEOM)
% UNKNOWN_COUNTS  Metal and dielectric unknowns of a problem: [nm, nd] = hybmom.unknown_counts(geom, GEOM),
%   geom.EdgesTotal and GEOM.EdgesTotal, 0 for an empty mesh. hybmat orders the metal ones first.
%
%   See also hybmat, hybmom.solve.
nm = 0;
nd = 0;
if ~isempty(geom), nm = double(geom.EdgesTotal); end
if ~isempty(GEOM), nd = double(GEOM.EdgesTotal); end
end
