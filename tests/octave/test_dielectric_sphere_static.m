% Checks a dielectric ball end to end (hybmom.dielectric_geom, bulkdrive, hybmat) at ka = 0.01 against the electrostatic polarisation eps0 (eps_c - 1) V 3/(eps_c + 2), lossless and lossy.
% Fails with error() when the polarisation per volume is off by more than 3e-3 (the mesh error), e.g. a wrong sign, unit or contrast weight.
function test_dielectric_sphere_static()
  if exist('bulkdrive') ~= 3
    disp('skipped: bulkdrive is not built');
    return;
  end
  a = 0.25;
  [P, T] = hybmom.dielectric_ball_mesh(4, a, [0.1; 0.2; -0.3]);
  for c = [4 0; 4 0.5]'
    [G, cst] = hybmom.dielectric_geom(P, T, c(1), c(2));
    k = 0.01 / a;
    omega = k * cst.c;
    E = [ones(1, G.TetrahedraTotal); zeros(2, G.TetrahedraTotal)] .* exp(-1j * k * (G.CenterT(3, :) + 0.3)); % phase 0 at the centre
    V = bulkdrive(G, hybmom.dielectric_incident_field(G, E));
    X = hybmat([], G, cst, omega, 0, 1, V);
    [~, Pol] = hybmom.dielectric_fields(G, cst, X);
    perVolume = sum(Pol(1, :) .* G.VolumeT) / sum(G.VolumeT);
    epsc = c(1) * (1 - 1j * c(2));
    exact = cst.epsilon * (epsc - 1) * 3 / (epsc + 2);
    err = abs(perVolume - exact) / abs(exact);
    if ~(err < 3e-3)
      error('eps_r %g, tan_delta %g: polarisation per volume off by %.3g', c(1), c(2), err);
    end
  end
end
