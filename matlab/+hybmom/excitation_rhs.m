function V = excitation_rhs(geom, GEOM, cst, f, excitation)
% EXCITATION_RHS  The right-hand sides of hybmat for a list of excitations.
%   V = hybmom.excitation_rhs(geom, GEOM, cst, f, excitation): geom the metal mesh (hybmom.build_geom)
%   or [], GEOM the dielectric body (hybmom.dielectric_geom) or [], cst the constants, f the
%   frequency (Hz; complex for a complex frequency), excitation one excitation struct, a struct
%   array or a cell array of them. V is N x K complex (N = geom.EdgesTotal + GEOM.EdgesTotal, metal
%   rows first), column k for excitation k, ready for hybmat(geom, GEOM, cst, wr, wi, 1, V).
%
%   Excitations are structs with a text field type:
%     'plane_wave'  direction     unit vector of propagation (default [0 0 1])
%                   polarisation  unit vector of E, orthogonal to direction (complex for an
%                                 elliptic wave; default x for a wave along z, else the theta
%                                 vector of the direction)
%                   amplitude     E0 in V/m (default 1)
%                   The metal rows are sheetdrive of the field at the triangle centroids (at the
%                   geom.OrderM rule points when cst.AccurateFill is true, as hybmom.solve sets
%                   it by default: the test rule consistent with the accurate fill), the
%                   dielectric rows bulkdrive of the field at the tetrahedron centres scaled by
%                   kappa/Re(kappa) (hybmom.dielectric_incident_field).
%     'port'        a delta-gap voltage port from hybmom.voltage_port (fields edges, signs,
%                   lengths, voltage): the entries signs * voltage * lengths on its edges, zero
%                   elsewhere (hybmom.port_rhs); several ports driven together are several
%                   excitations whose solutions are added, or hybmom.port_solve.
%   Example, two waves along +z and +y:
%     exc = {struct('type', 'plane_wave'), struct('type', 'plane_wave', 'direction', [0 1 0])};
%     V = hybmom.excitation_rhs(geom, [], cst, 1e9, exc);
%
%   See also hybmat, hybmom.build_geom, hybmom.dielectric_geom, sheetdrive, bulkdrive.
excitation = hybmom.excitation_list(excitation);
k = 2 * pi * f / cst.c;
[nm, nd] = hybmom.unknown_counts(geom, GEOM);
V = complex(zeros(nm + nd, numel(excitation)));
for q = 1:numel(excitation)
  exc = excitation{q};
  switch exc.type
    case 'plane_wave'
      if nm > 0
        if isfield(cst, 'AccurateFill') && isequal(cst.AccurateFill, true) && geom.OrderM > 1
          % the test rule that goes with the accurate fill: the field at the rule points
          V(1:nm, q) = sheetdrive(geom, hybmom.incident_field(exc, k, reshape(geom.PointsM, 3, [])));
        else
          V(1:nm, q) = sheetdrive(geom, hybmom.incident_field(exc, k, geom.PointsFC));
        end
      end
      if nd > 0
        E = hybmom.incident_field(exc, k, GEOM.CenterT);
        V(nm + 1:end, q) = bulkdrive(GEOM, hybmom.dielectric_incident_field(GEOM, E));
      end
    case 'port'
      V(:, q) = hybmom.port_rhs(geom, GEOM, exc);
    otherwise
      error('excitation_rhs: excitation %d has type ''%s''; known types: ''plane_wave'', ''port''', ...
            q, exc.type);
  end
end
end
