% almond_reference(h, n, tol, outfile): the almond at 7 GHz on the curvature-sized mesh
% hybmom.almond_mesh(h, [], [], 'Curvature', n), monostatic in the x-y plane from tip-on (0 deg) to
% nose-on (180 deg), VV then HH (2 x 181 amplitudes F, as examples/example_almond.m sums them),
% solved with the compressed matrix at relative tolerance tol and the accurate fill; saves F, the
% mesh (P, t), the unknowns N and the seconds to outfile (a .mat file). The finer meshes of the
% example's reference family: (3.12 mm, 20), (2.5 mm, 25), (2.0 mm, 31): h n about 62.4 mm.
% Progress lines (hybmat's stages) go to the output. Example (about 38,000 unknowns):
%   OMP_NUM_THREADS=5 octave-cli --eval "addpath('build/modules','matlab','examples','bench'); ...
%     almond_reference(2.5e-3, 25, 1e-5, 'almond_2p5.mat')"
function almond_reference(h, n, tol, outfile)
  cst = hybmom.phys_const();
  cst.AccurateFill = true;
  cst.Compression = tol;
  cst.CompressionProgress = true;
  cst.CompressionBudget = 5.5 * 2^30;   % the matrix and the solver's items, refused above
  f = 7e9;
  phi = (0:180) * pi / 180;
  t0 = tic;
  [P, t] = hybmom.almond_mesh(h, [], [], 'Curvature', n);
  geom = hybmom.build_geom(P, t);
  N = geom.EdgesTotal;
  fprintf('almond %g mm, %d per 2 pi: %d unknowns (mesh %.0f s)\n', h * 1e3, n, N, toc(t0));
  [F, info] = almond_monostatic(geom, cst, f, phi);
  seconds = toc(t0);
  fprintf('almond %g mm: %d unknowns, %.0f s, stored %.2f GiB, max rank %d\n', h * 1e3, N, ...
          seconds, info.StoredBytes / 2^30, info.MaxRank);
  save('-v7', outfile, 'F', 'P', 't', 'N', 'seconds', 'h', 'n', 'tol');
end
