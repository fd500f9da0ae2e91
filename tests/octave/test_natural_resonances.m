% Checks the natural resonances that hybmat finds with const.ExactAttenuation against the exact
% values: the perfectly conducting sphere's TE1 (ka = j), TM1 (sqrt(3)/2 + j/2) and TM2, and the
% eps_r 4 sphere's TM1 (1.1362178 + 0.6306340j); the error must fall as the mesh is refined. Fails
% when a resonance is further off than the mesh allows, or when the cubic series no longer moves TE1.
function test_natural_resonances()
  khat = [0.3; 0.2; 1] / norm([0.3; 0.2; 1]);
  wave = struct('type', 'plane_wave', 'direction', khat', ...
                'polarisation', cross(khat, [0; 1; 0])' / norm(cross(khat, [0; 1; 0])));

  % Perfectly conducting sphere, radius 0.3 m, 80 and 320 triangles.
  a = 0.3;
  [z, label] = hybmom.pec_sphere_resonances(2);
  modes = {'TE1', 'TM1', 'TM2'};
  bound = [2e-2, 1.5e-2, 3.5e-2];  % at 320 triangles (measured 1.2e-2, 1.0e-2, 2.6e-2)
  err = zeros(2, 3);
  for level = 1:2
    [P, t] = hybmom.sphere_mesh(a, level);
    geom = hybmom.build_geom(P, t);
    cst = hybmom.phys_const();
    cst.ExactAttenuation = true;
    for q = 1:3
      exact = z(strcmp(label, modes{q}));
      [~, i] = max(real(exact));
      exact = exact(i);
      found = resonance_zero(@(ka) plane_wave_response(geom, [], cst, a, ka, wave), exact);
      err(level, q) = abs(found - exact);
    end
  end
  for q = 1:3
    assert(err(2, q) < bound(q) && err(2, q) < err(1, q) / 2.5, ...
           sprintf('PEC sphere %s: error %.3g at 80 triangles, %.3g at 320', modes{q}, err(1, q), err(2, q)));
  end
  % Without the option the cubic series holds TE1 near 1.147j on any mesh.
  cst = rmfield(cst, 'ExactAttenuation');
  te1 = resonance_zero(@(ka) plane_wave_response(geom, [], cst, a, ka, wave), 1j);
  assert(abs(te1 - 1j) > 0.1, sprintf('cubic series: TE1 at %s', num2str(te1)));

  % eps_r 4 sphere, radius 5 cm, 48 and 384 tetrahedra holding the sphere's volume.
  a = 0.05;
  exact = 1.1362178 + 0.6306340j;
  e = zeros(1, 2);
  for n = [2 4]
    [P, T] = hybmom.dielectric_ball_mesh(n, a);
    [G, cst] = hybmom.dielectric_geom(P, T, 4, 0);
    cst.ExactAttenuation = true;
    found = resonance_zero(@(ka) plane_wave_response([], G, cst, a, ka, wave), exact);
    e(n / 2) = abs(found - exact) / abs(exact);
  end
  assert(e(2) < 2e-2 && e(2) < e(1), sprintf('eps_r 4 sphere TM1: error %.3g, then %.3g', e(1), e(2)));
end
