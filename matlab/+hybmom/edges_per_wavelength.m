function epl = edges_per_wavelength(geom, GEOM, cst, f)
% EDGES_PER_WAVELENGTH  Wavelength over the mean edge length of the meshes at frequency f.
%   epl = hybmom.edges_per_wavelength(geom, GEOM, cst, f): geom the metal mesh or [], GEOM the
%   dielectric body or [] (with cst.Epsilon_r and cst.tan_delta), f in Hz. In the body the
%   wavelength is shorter by sqrt|eps_c| (the largest of its tetrahedra); a tetrahedron's edge is
%   that of the regular one of the same volume, (6 sqrt(2) V)^(1/3). Returns the smaller of the
%   metal and body ratios (Inf without a mesh). Ten or more is the usual rule for a few tenths of
%   a dB in the RCS.
%
%   See also hybmom.build_geom, hybmom.sphere_mesh.
lambda = cst.c / abs(f);
epl = Inf;
if ~isempty(geom) && geom.EdgesTotal > 0
  epl = lambda / mean(geom.EdgeLength);
end
if ~isempty(GEOM) && GEOM.TetrahedraTotal > 0
  nt = GEOM.TetrahedraTotal;
  epsc = abs(cst.Epsilon_r(1:nt) .* (1 - 1j * cst.tan_delta(1:nt)));
  h = mean((6 * sqrt(2) * GEOM.VolumeT(:)).^(1 / 3));
  epl = min(epl, lambda / sqrt(max(epsc)) / h);
end
end
