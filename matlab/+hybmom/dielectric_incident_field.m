function EfieldD = dielectric_incident_field(GEOM, E)
% DIELECTRIC_INCIDENT_FIELD  The field argument of bulkdrive that makes the excitation exact.
%   EfieldD = hybmom.dielectric_incident_field(GEOM, E) takes the incident field E (3 x Nt, complex, one
%   column per tetrahedron, e.g. at GEOM.CenterT) and returns E scaled by kappa/Re(kappa) per
%   tetrahedron. bulkdrive weights each tetrahedron by the real part of its contrast kappa only;
%   the Galerkin right-hand side needs the complex kappa, which this scaling restores (lossless
%   tetrahedra are unchanged). Every material with eps_r (1 + tan_delta^2) ~= 1 has Re(kappa) ~= 0.
%
%   See also bulkdrive, hybmom.solve.
kappa = complex(GEOM.Contrast_real(:).', GEOM.Contrast_imag(:).');
if any(real(kappa) == 0 & imag(kappa) ~= 0)
  error('dielectric_incident_field: a tetrahedron has Re(kappa) = 0; bulkdrive cannot excite it');
end
scale = ones(size(kappa));
lossy = imag(kappa) ~= 0;
scale(lossy) = kappa(lossy) ./ real(kappa(lossy));
EfieldD = complex(E .* scale);
end
