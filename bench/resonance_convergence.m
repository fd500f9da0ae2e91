% Natural resonances against the mesh size with the cubic attenuation series (hybmat's default)
% and with const.ExactAttenuation = true: the perfectly conducting sphere's TE1, TM1 and TM2
% (radius 0.3 m, 80 / 320 / 1,280 triangles) and the eps_r 4 sphere's TM1 (radius 5 cm, gmsh
% balls of 673 / 1,249 / 2,619 tetrahedra holding the sphere's volume). Each resonance is the
% zero of 1 / (V.' X) for an oblique plane wave V (tests/octave/plane_wave_response.m), found by
% tests/octave/resonance_zero.m from the exact value. Prints one line per mesh, mode and setting; run from the top folder:
%   octave-cli --eval "addpath('build/modules','matlab','bench','tests/octave'); resonance_convergence"
% About ten minutes on an idle machine, most of it at the finest meshes.
function resonance_convergence()
  khat = [0.3; 0.2; 1] / norm([0.3; 0.2; 1]);
  wave = struct('type', 'plane_wave', 'direction', khat', ...
                'polarisation', cross(khat, [0; 1; 0])' / norm(cross(khat, [0; 1; 0])));
  fprintf('%-22s %6s %6s | %-21s %8s | %-21s %8s\n', 'body, mode', 'mesh', 'N', ...
          'cubic series: ka', 'error', 'exp(k_im R): ka', 'error');
  a = 0.3;
  [z, label] = hybmom.pec_sphere_resonances(2);
  for level = 1:3
    [P, t] = hybmom.sphere_mesh(a, level);
    geom = hybmom.build_geom(P, t);
    for mode = {'TE1', 'TM1', 'TM2'}
      exact = z(strcmp(label, mode{1}));
      [~, i] = max(real(exact));
      report(sprintf('PEC sphere %s', mode{1}), size(t, 2), geom, [], hybmom.phys_const(), a, ...
             exact(i), false, wave);
    end
  end
  a = 0.05;
  exact = 1.1362178 + 0.6306340j;
  for h = a * [0.4 0.28 0.2]
    [P, T] = hybmom.dielectric_gmsh_mesh(a, h);
    [G, cst] = hybmom.dielectric_geom(P, T, 4, 0);
    report('eps_r 4 sphere TM1', size(T, 2), [], G, cst, a, exact, true, wave);
  end
  fprintf('(errors |ka - exact|, relative to |exact| for the eps_r 4 sphere)\n');
end

function report(name, elements, geom, G, cst, a, exact, relative, wave)
  found = zeros(1, 2);
  for q = 1:2
    cst.ExactAttenuation = q == 2;
    found(q) = resonance_zero(@(ka) plane_wave_response(geom, G, cst, a, ka, wave), exact);
  end
  n = 0;
  if ~isempty(geom), n = n + geom.EdgesTotal; end
  if ~isempty(G), n = n + G.EdgesTotal; end
  err = abs(found - exact);
  if relative, err = err / abs(exact); end
  fprintf('%-22s %6d %6d | %.5f%+.5fj %8.2e | %.5f%+.5fj %8.2e\n', name, elements, n, ...
          real(found(1)), imag(found(1)), err(1), real(found(2)), imag(found(2)), err(2));
end
