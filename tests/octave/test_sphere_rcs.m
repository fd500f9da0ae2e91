% Checks the whole chain mesh -> surfmesh -> sheetdrive -> hybmat -> far field on a coarse
% perfectly conducting sphere against the exact series; fails on a wrong sign or unit convention,
% a wrong static table or a broken module (RCS off, or negative extinction).
function test_sphere_rcs()
  cst = hybmom.phys_const();
  a = 0.3;
  ka = 1;
  f = ka * cst.c / (2 * pi * a);
  k = 2 * pi * f / cst.c;
  [P, t] = hybmom.sphere_mesh(a, 2);                 % 320 triangles, about 33 per wavelength
  geom = hybmom.build_geom(P, t);
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  sol = hybmom.solve(geom, [], cst, f, wave);  % along +z, polarized along x
  I = sol.I;
  th = linspace(0, pi, 91);
  [mE, mH, ~, mX] = hybmom.pec_sphere_rcs(ka, th, a);
  hows = {'direct'};
  if exist('radprobe') == 3
    hows{end + 1} = 'radprobe';
  end
  for h = 1:numel(hows)
    [Ft, Fp] = hybmom.far_field(cst, geom, I, f, th, 0, hows{h});
    sE = hybmom.bistatic_rcs(Ft, Fp);
    [Ft, Fp] = hybmom.far_field(cst, geom, I, f, th, pi / 2, hows{h});
    sH = hybmom.bistatic_rcs(Ft, Fp);
    % 320 triangles reach 0.38 dB (E-plane) and 0.19 dB (H-plane); 1280 reach 0.08 dB.
    errE = max(abs(10 * log10(sE ./ mE)));
    errH = max(abs(10 * log10(sH ./ mH)));
    assert(errE < 0.5 && errH < 0.3, sprintf('%s: RCS error %.3f / %.3f dB', hows{h}, errE, errH));
    % The forward amplitude carries the sign of the current: the extinction theorem
    % sigma_ext = -(4 pi / k) Im(F . pol) (exp(+j omega t)) is positive only when V = <f, E_inc>
    % and I = j omega X hold.
    [Ft, ~] = hybmom.far_field(cst, geom, I, f, 0, 0, hows{h});
    ext = -4 * pi / k * imag(Ft);
    assert(abs(ext / mX - 1) < 0.05, sprintf('%s: extinction %.4g, series %.4g', hows{h}, ext, mX));
  end
  if exist('radprobe') == 3
    % Inside the conductor the scattered field cancels the incident one.
    pts = [0 0 0; 0.1 0 0; 0 -0.1 0.05]' * a;
    [~, Es] = radprobe(cst, geom, I, f, pts, 1, 0);
    Ei = [1; 0; 0] * exp(-1j * k * pts(3, :));
    % 320 triangles leave 0.0032 of the incident field; a flipped sign would leave 2.
    assert(max(abs(Es(:) + Ei(:))) < 0.01, sprintf('interior field %.3g', max(abs(Es(:) + Ei(:)))));
  end
end
