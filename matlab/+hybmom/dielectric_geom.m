function [GEOM, const] = dielectric_geom(P, T, Epsilon_r, tan_delta, geom, Radius)
% DIELECTRIC_GEOM  Dielectric body record and medium constants of a tetrahedral mesh.
%   [GEOM, const] = hybmom.dielectric_geom(P, T, Epsilon_r, tan_delta) builds the struct GEOM that hybmat and
%   bulkdrive read from the vertices P (3 x Np) and tetrahedra T (4 x Nt, 1-based; extra rows are
%   ignored), with relative permittivity Epsilon_r and loss tangent tan_delta per tetrahedron
%   (or one value for all), and the constants struct const in SI units.
%   hybmom.dielectric_geom(..., geom) adds the tables that couple the metal triangles of geom (fields P, t)
%   to the body; hybmom.dielectric_geom(..., geom, Radius) sets the closeness factor of all near-pair tables
%   (default 16).
%
%   The unknowns are the curls of the edge functions on the cotree edges of the mesh (a spanning
%   tree removed, and one edge per handle); their coefficients are the flux of D in coulombs, and
%   the polarisation in tetrahedron t is P_t = kappa_t * D_t with D_t = sum over the slots of
%   X(EdgesTN) * BasisTC. GEOM.Handles, GEOM.Cavities and GEOM.Bodies report the topology found.
%
%   Conventions: const.epsilon = eps0 and const.mu = mu0 (SI, c = 1/sqrt(eps0 mu0)) and
%   BasisTCn = BasisTC / eps0. The metal part of a hybmat solution is the displacement I/(j omega):
%   pass j*omega times it to radprobe. bulkdrive weights the field by the real part of the contrast
%   only; pass hybmom.dielectric_incident_field(GEOM, E) (the field scaled by kappa/Re(kappa) per tetrahedron)
%   to make the right-hand side exact for lossy bodies.
%
%   See also bodymesh, hybmat, bulkdrive, hybmom.dielectric_incident_field.
if nargin < 4
  error('dielectric_geom: usage [GEOM, const] = hybmom.dielectric_geom(P, T, Epsilon_r, tan_delta, geom, Radius)');
end
if nargin < 5, geom = []; end
if nargin < 6 || isempty(Radius), Radius = 16; end
if size(P, 1) ~= 3 && size(P, 2) == 3, P = P.'; end       % Np x 3 accepted as well
if size(T, 1) > 5 && any(size(T, 2) == [4 5]), T = T.'; end  % Nt x 4 (or x 5) as well
if size(T, 1) < 4, error('dielectric_geom: T must hold four vertex numbers per tetrahedron'); end
T = T(1:4, :);
nt = size(T, 2);
if isscalar(Epsilon_r), Epsilon_r = repmat(Epsilon_r, 1, nt); end
if isscalar(tan_delta), tan_delta = repmat(tan_delta, 1, nt); end
mu0 = 4 * pi * 1e-7;
c0 = 299792458;
eps0 = 1 / (mu0 * c0^2);
if isempty(geom)
  GEOM = bodymesh(P, T, Epsilon_r, tan_delta, eps0, Radius);
else
  GEOM = bodymesh(P, T, Epsilon_r, tan_delta, eps0, Radius, geom);
end
GEOM.BasisTC = reshape(GEOM.BasisTC, 3, 6, nt);
GEOM.BasisTCn = reshape(GEOM.BasisTCn, 3, 6, nt);
GEOM.PointsT = reshape(GEOM.PointsT, 3, GEOM.OrderT, nt);
GEOM.PointsF = reshape(GEOM.PointsF, 3, GEOM.OrderF, GEOM.FacesNontrivial);
GEOM.P = P;
GEOM.T = T;
hybmom.mesh_check(P, [], 'T', T, 'Warn', true);   % warns of flat tetrahedra and duplicate vertices
const.epsilon = eps0;
const.mu = mu0;
const.c = c0;
const.Epsilon_r = reshape(Epsilon_r, 1, nt);
const.tan_delta = reshape(tan_delta, 1, nt);
end
