% ogive_rcs(): the curvature-sized mesh on a second target of the almond's family, the ogive
% (hybmom.ogive_mesh: half-length 0.127 m, radius 0.0254 m) at 6 GHz, monostatic RCS in the x-y
% plane from tip-on (0 deg) to 180 deg, theta (VV) and phi (HH) polarised, with the accurate fill
% (hybmom.rcs_sweep's default): uniform 5 mm (10 edges per wavelength) against curvature-sized
% meshes (12 triangles per 2 pi radians of bend, MinSize h / 4) of about the same or fewer
% unknowns. Reference: the Richardson estimate (error ~ h^2) from uniform meshes of 3.0 and 2.2 mm
% (21,387 unknowns, 7.3 GiB); the finest curvature-sized mesh (2.75 mm, 24 per 2 pi) is printed
% against it too. Prints rms over 0..180 deg / tip-on / worst in the lows (15 dB or more below the
% peak) in dB. About 9 minutes on 4 threads of a busy machine; run e.g.
%   OMP_NUM_THREADS=4 octave-cli --norc -q --eval "addpath('build/modules', 'matlab', 'bench'); ogive_rcs"
function ogive_rcs()
  cst = hybmom.phys_const();
  f = 6e9;
  phi = (0:180) * pi / 180;
  meshes = {'uniform 5 mm', {5e-3};
            'curvature 12, 5.5 mm', {5.5e-3, [], [], 'Curvature', 12};
            'curvature 12, 6.05 mm', {6.05e-3, [], [], 'Curvature', 12};
            'uniform 3.0 mm', {3e-3};
            'curvature 24, 2.75 mm', {2.75e-3, [], [], 'Curvature', 24};
            'uniform 2.2 mm', {2.2e-3}};
  F = cell(1, size(meshes, 1));
  unknowns = zeros(1, size(meshes, 1));
  for m = 1:size(meshes, 1)
    [P, t] = hybmom.ogive_mesh(meshes{m, 2}{:});
    geom = hybmom.build_geom(P, t);
    res = hybmom.rcs_sweep(geom, [], cst, f, 'monostatic', pi / 2, phi, 'Progress', false);
    F{m} = [res.F(1, :, 1, 1); res.F(1, :, 2, 2)];
    unknowns(m) = res.unknowns;
    fprintf('ogive, %s: %d unknowns, %.0f s\n', meshes{m, 1}, unknowns(m), res.time);
  end
  h1 = 3.0^2;
  h2 = 2.2^2;
  ref = db((h1 * F{6} - h2 * F{4}) / (h1 - h2));
  fprintf('\nerror against the reference (dB): rms over 0..180 deg / tip-on / worst in the lows\n');
  fprintf('%-24s %8s %22s %22s\n', 'mesh', 'unknowns', 'VV', 'HH');
  for m = 1:size(meshes, 1) - 1
    d = db(F{m}) - ref;
    e = zeros(2, 3);
    for p = 1:2
      low = ref(p, :) <= max(ref(p, :)) - 15;
      e(p, :) = [sqrt(mean(d(p, :).^2)), d(p, 1), max(abs(d(p, low)))];
    end
    fprintf('%-24s %8d   %5.2f / %+5.2f / %5.2f    %5.2f / %+5.2f / %5.2f\n', meshes{m, 1}, ...
            unknowns(m), e(1, :), e(2, :));
  end
end

function s = db(F)
s = 10 * log10(4 * pi * abs(F).^2);
end
