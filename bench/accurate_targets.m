% accurate_targets(): the accurate fill (cst.AccurateFill) on two targets besides the almond.
% 1. A flat plate of 2 x 1.5 wavelengths at 3 GHz, monostatic RCS from broadside to grazing
%    (0..89 deg) in the plane phi = 30 deg, theta and phi polarised, at 10 and 14 cells per
%    wavelength with the one-point rule, the accurate matrix with the centroid test, and the
%    accurate fill with its rule-point test; reference the Richardson estimate (error ~ h^2) from
%    20 and 28 cells per wavelength with the accurate fill. Prints rms and worst error in dB.
% 2. A PEC sphere (a = 0.3 m, ka = 1, 320 / 1280 / 5120 triangles), E-plane bistatic RCS against
%    the exact series of radius a and of the radius with the faceted mesh's volume.
% About 3 minutes on 4 threads; run e.g.
%   OMP_NUM_THREADS=4 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'bench'); accurate_targets"
function accurate_targets()
  cst = hybmom.phys_const();
  plate_study(cst);
  sphere_study(cst);
end

function plate_study(cst)
  f = 3e9;
  lam = cst.c / f;
  omega = 2 * pi * f;
  theta = (0:89) * pi / 180;
  ph = 30 * pi / 180;
  waves = cell(1, 2 * numel(theta));
  for q = 1:numel(theta)
    [rhat, that, phat] = hybmom.far_field_directions(theta(q), ph);
    waves{q} = struct('type', 'plane_wave', 'direction', -rhat, 'polarisation', that);
    waves{numel(theta) + q} = struct('type', 'plane_wave', 'direction', -rhat, 'polarisation', phat);
  end
  % fills: 1 one-point, 2 accurate matrix with the centroid test, 3 accurate with the rule test
  names = {'one-point', 'accurate matrix, centroid test', 'accurate'};
  F = struct();
  for n = [10 14 20 28]
    [P, t] = hybmom.plate_mesh(2 * lam, 1.5 * lam, 2 * n, round(1.5 * n));
    geom = hybmom.build_geom(P, t);
    for kind = 1:3
      if n >= 20 && kind < 3, continue; end
      c = cst;
      c.AccurateFill = kind > 1;
      e = cst;
      e.AccurateFill = kind == 3;
      V = hybmom.excitation_rhs(geom, [], e, f, waves);
      X = hybmat(geom, [], c, omega, 0, 1, V);
      F.(sprintf('n%d_%d', n, kind)) = (-1j * omega * cst.mu / (4 * pi)) * sum((1j * omega * X) .* V, 1);
    end
  end
  h1 = (1 / 20)^2;
  h2 = (1 / 28)^2;
  ref = rcs_db((h1 * F.n28_3 - h2 * F.n20_3) / (h1 - h2));
  fprintf('plate 2 x 1.5 wavelengths, monostatic, phi = 30 deg: rms / worst error (dB)\n');
  for n = [10 14]
    for kind = 1:3
      d = rcs_db(F.(sprintf('n%d_%d', n, kind))) - ref;
      fprintf('  %2d cells per wavelength, %-31s VV %.2f / %.2f  HH %.2f / %.2f\n', n, names{kind}, ...
              sqrt(mean(d(1, :).^2)), max(abs(d(1, :))), sqrt(mean(d(2, :).^2)), max(abs(d(2, :))));
    end
  end
end

function sphere_study(cst)
  a = 0.3;
  f = 159e6;
  k = 2 * pi * f / cst.c;
  theta = linspace(0, pi, 91);
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  exact = 10 * log10(hybmom.pec_sphere_rcs(k * a, theta, a));
  fprintf('PEC sphere, ka = 1, E-plane max error (dB): against radius a | the mesh volume''s radius\n');
  for level = 2:4
    [P, t] = hybmom.sphere_mesh(a, level);
    geom = hybmom.build_geom(P, t);
    A = P(:, t(1, :));
    B = P(:, t(2, :));
    C = P(:, t(3, :));
    ae = (3 * sum(dot(A, cross(B, C))) / 6 / (4 * pi))^(1 / 3);
    faceted = 10 * log10(hybmom.pec_sphere_rcs(k * ae, theta, ae));
    for accurate = [false, true]
      c = cst;
      c.AccurateFill = accurate;
      sol = hybmom.solve(geom, [], c, f, wave, 'Progress', false);
      [Ft, Fp] = hybmom.far_field(c, geom, sol.I, f, theta, 0);
      s = 10 * log10(hybmom.bistatic_rcs(Ft, Fp));
      fprintf('  %4d triangles, AccurateFill = %d: %.4f | %.4f (radius %.5f a)\n', ...
              geom.TrianglesTotal, accurate, max(abs(s - exact)), max(abs(s - faceted)), ae / a);
    end
  end
end

function s = rcs_db(F)
  s = 10 * log10(4 * pi * abs(reshape(F, [], 2).').^2);
end
