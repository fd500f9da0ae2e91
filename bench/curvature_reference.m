% curvature_reference(body, h, n, tol, outfile): a reference solution of the almond (body
% 'almond', 7 GHz) or the ogive ('ogive', 6 GHz) on the curvature-sized mesh
% hybmom.almond_mesh / hybmom.ogive_mesh(h, [], [], 'Curvature', n), monostatic in the x-y plane
% from tip-on (0 deg) to 180 deg, VV then HH (2 x 181 amplitudes F, summed as
% examples/example_almond.m does), solved with the compressed matrix at relative tolerance tol and
% the accurate fill; saves F, the mesh (P, t), the unknowns N, h, n, tol and the seconds to
% outfile (a .mat file for bench/almond_richardson.m). The almond's reference family:
% (3.12 mm, 20), (2.5 mm, 25), (2.0 mm, 31), h n about 62.4 mm; the ogive's (bench/ogive_rcs.m):
% (3.67, 18), (2.75, 24), (2.2, 30), (1.83, 36), (1.57, 42), h n = 66 mm. Progress lines
% (hybmat's stages) go to the output. Example (31,572 unknowns):
%   OMP_NUM_THREADS=5 octave-cli --eval "addpath('build/modules','matlab','examples','bench'); ...
%     curvature_reference('almond', 2.5e-3, 25, 1e-5, 'almond_2p5.mat')"
function curvature_reference(body, h, n, tol, outfile)
  cst = hybmom.phys_const();
  cst.AccurateFill = true;
  cst.Compression = tol;
  cst.CompressionProgress = true;
  cst.CompressionBudget = 5.5 * 2^30;   % the matrix and the solver's items, refused above
  f = ifelse(strcmp(body, 'ogive'), 6e9, 7e9);
  phi = (0:180) * pi / 180;
  t0 = tic;
  if strcmp(body, 'ogive')
    [P, t] = hybmom.ogive_mesh(h, [], [], 'Curvature', n);
  elseif strcmp(body, 'almond')
    [P, t] = hybmom.almond_mesh(h, [], [], 'Curvature', n);
  else
    error('curvature_reference: body must be ''almond'' or ''ogive''');
  end
  geom = hybmom.build_geom(P, t);
  N = geom.EdgesTotal;
  fprintf('%s %g mm, %d per 2 pi: %d unknowns (mesh %.0f s)\n', body, h * 1e3, n, N, toc(t0));
  [F, info] = almond_monostatic(geom, cst, f, phi);
  seconds = toc(t0);
  fprintf('%s %g mm: %d unknowns, %.0f s, stored %.2f GiB, max rank %d\n', body, h * 1e3, N, ...
          seconds, info.StoredBytes / 2^30, info.MaxRank);
  save('-v7', outfile, 'F', 'P', 't', 'N', 'seconds', 'h', 'n', 'tol', 'body');
end

function v = ifelse(c, a, b)
  if c, v = a; else, v = b; end
end
