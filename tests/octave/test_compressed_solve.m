% Checks the compressed solve (hybmat's const.Compression, hybmom.solve 'Method', 'compressed')
% against the dense solve of the same problem: a PEC sphere, a plate meshed by gmsh, two eps_r 4
% spheres and a conducting core in a dielectric shell, with the centroid rule and (the sphere, the
% core in the shell) the accurate rule, the default (the refusals: test_compression_arguments).
% Fails with error() when X is off by more than 10 x the tolerance, the far field by 0.05 dB at
% 1e-4, or the error does not fall with the tolerance.
function test_compressed_solve()
  warning('off', 'hybmom:coarseMesh');
  warning('off', 'hybmom:meshCheck');
  cst = hybmom.phys_const();
  cst.AccurateFill = false;   % the rule the compressed entries use
  wave = struct('type', 'plane_wave', 'direction', [0 0 1], 'polarisation', [1 0 0]);
  tilted = struct('type', 'plane_wave', 'direction', [1 0 1], 'polarisation', [0 1 0]);

  % PEC sphere, radius 0.3 m at ka = 2 (1,920 edges): the error falls with the tolerance.
  [P, t] = hybmom.sphere_mesh(0.3, 3);
  geom = hybmom.build_geom(P, t);
  f = 2 / 0.3 * cst.c / (2 * pi);
  dense = hybmom.solve(geom, [], cst, f, {wave, tilted});
  errors = [];
  for tol = [1e-3 1e-4 1e-5]
    sol = hybmom.solve(geom, [], cst, f, {wave, tilted}, 'Method', 'compressed', 'Tolerance', tol);
    errors(end + 1) = compare(sprintf('PEC sphere at %g', tol), geom, [], cst, dense, sol, tol, ...
                              true);
  end
  assert(all(diff(errors) < 0), 'PEC sphere: the error does not fall with the tolerance: %s', ...
         mat2str(errors, 3));
  % A caller's cst without AccurateFill: the compressed solve takes the accurate rule, as the
  % dense one does (the same solution to the tolerance), and the solution's far field is summed
  % with that rule too.
  plain = rmfield(cst, 'AccurateFill');
  accurate = dense_solve_default(geom, plain, f, wave);
  sol = hybmom.solve(geom, [], plain, f, wave, 'Method', 'compressed', 'Tolerance', 1e-4);
  assert(isequal(sol.AccurateFill, true), 'the compressed solve must default to the accurate rule');
  compare('PEC sphere, accurate rule', geom, [], plain, accurate, sol, 1e-4, true);
  [Ft, Fp] = hybmom.solution_far_field(geom, [], plain, sol, [0.3 2.5], 0.7);
  rule = cst;
  rule.AccurateFill = true;
  [Gt, Gp] = hybmom.far_field(rule, geom, sol.I, f, [0.3 2.5], 0.7);
  assert(norm([Ft; Fp] - [Gt(:); Gp(:)]) < 1e-12 * norm([Gt(:); Gp(:)]), ...
         'the far field of a compressed solution is not summed with its rule');

  % A 0.6 m x 0.4 m plate meshed by gmsh at 600 MHz (about 8 edges per wavelength).
  if system('command -v gmsh > /dev/null 2>&1') == 0
    folder = tempname();
    mkdir(folder);
    geo = fullfile(folder, 'plate.geo');
    fid = fopen(geo, 'w');
    fprintf(fid, 'SetFactory("OpenCASCADE");\nRectangle(1) = {0, 0, 0, 0.6, 0.4};\n');
    fprintf(fid, 'Mesh.CharacteristicLengthMax = 0.03;\nPhysical Surface("plate") = {1};\n');
    fclose(fid);
    msh = fullfile(folder, 'plate.msh');
    [status, out] = system(sprintf('gmsh "%s" -2 -format msh22 -o "%s" 2>&1', geo, msh));
    assert(status == 0, 'gmsh failed: %s', out);
    m = hybmom.read_gmsh(msh);
    rmdir(folder, 's');
    plate = hybmom.build_geom(m.P, m.t(1:3, :));
    dense = hybmom.solve(plate, [], cst, 600e6, {wave, tilted});
    sol = hybmom.solve(plate, [], cst, 600e6, {wave, tilted}, 'Method', 'compressed', ...
                       'Tolerance', 1e-4);
    compare('gmsh plate', plate, [], cst, dense, sol, 1e-4, true);
  else
    fprintf('test_compressed_solve: gmsh not installed, the gmsh plate is skipped\n');
  end

  % Two eps_r 4 spheres of radius 5 cm, 20 cm apart, at ka = 1 (960 unknowns). The unknowns (one
  % per mesh edge, on every tetrahedron around it) span a quarter of a ball this coarse, so the
  % blocks that compress are those between the two.
  a = 0.05;
  [P, T] = hybmom.dielectric_ball_mesh(4, a);
  [G, cb] = hybmom.dielectric_geom([P, P + [0.2; 0; 0]], [T, T + size(P, 2)], 4, 0);
  f = 1 / a * cb.c / (2 * pi);
  dense = hybmom.solve([], G, cb, f, {wave, tilted});
  sol = hybmom.solve([], G, cb, f, {wave, tilted}, 'Method', 'compressed', 'Tolerance', 1e-4);
  compare('two eps_r 4 spheres', [], G, cb, dense, sol, 1e-4, true);

  % A conducting core (2.5 cm) in a lossy eps_r 4 shell (5 cm): metal, dielectric and coupling.
  [P, T, t] = hybmom.dielectric_ball_mesh(4, a, [0; 0; 0], 2);
  core = hybmom.build_geom(P, t);
  [G, cc] = hybmom.dielectric_geom(P, T, 4, 0.2, core);
  cc.AccurateFill = false;
  dense = hybmom.solve(core, G, cc, f, {wave, tilted});
  sol = hybmom.solve(core, G, cc, f, {wave, tilted}, 'Method', 'compressed', 'Tolerance', 1e-4);
  compare('coated sphere', core, G, cc, dense, sol, 1e-4, false);
  % Metal with a dielectric body and a cst without AccurateFill: the compressed solve takes the
  % accurate rules (metal and coupling), as the dense one does, and agrees with it as closely.
  plain = rmfield(cc, 'AccurateFill');
  dense = hybmom.solve(core, G, plain, f, {wave, tilted});
  assert(isequal(dense.AccurateFill, true), 'the dense solve must default to the accurate rule');
  sol = hybmom.solve(core, G, plain, f, {wave, tilted}, 'Method', 'compressed', 'Tolerance', 1e-4);
  assert(isequal(sol.AccurateFill, true), 'metal with dielectric: compressed default not accurate');
  compare('coated sphere, accurate rule', core, G, plain, dense, sol, 1e-4, false);
end

function sol = dense_solve_default(geom, cst, f, wave)
  sol = hybmom.solve(geom, [], cst, f, wave);
  assert(isequal(sol.AccurateFill, true), 'the dense solve must default to the accurate rule');
end

% Relative error of X (each column), the far field in dB where it is within 20 dB of its peak,
% and the GMRES report (with some block compressed when mustCompress); returns the worst error of X.
function worst = compare(name, geom, GEOM, cst, dense, sol, tol, mustCompress)
  info = sol.compression;
  assert(isstruct(info) && all(info.Residual <= 0.1 * tol) && all(info.Iterations > 0), ...
         '%s: GMRES report %s', name, mat2str(info.Residual, 3));
  assert(info.LowRankBlocks > 0 || ~mustCompress, '%s: nothing was compressed', name);
  worst = 0;
  for q = 1:size(dense.X, 2)
    e = norm(sol.X(:, q) - dense.X(:, q)) / norm(dense.X(:, q));
    assert(e <= 10 * tol, '%s, column %d: relative error of X %g, more than 10 x %g', name, q, ...
           e, tol);
    worst = max(worst, e);
  end
  if tol >= 1e-4
    th = linspace(0, pi, 37);
    for ph = [0 pi / 2]
      [a, b] = hybmom.solution_far_field(geom, GEOM, cst, dense, th, ph);
      [c, d] = hybmom.solution_far_field(geom, GEOM, cst, sol, th, ph);
      ref = 10 * log10(abs(a).^2 + abs(b).^2);
      got = 10 * log10(abs(c).^2 + abs(d).^2);
      seen = ref > max(ref(:)) - 20;
      dB = max(abs(got(seen) - ref(seen)));
      assert(dB <= 0.05, '%s: far field off by %.3g dB at phi = %g', name, dB, ph);
    end
  end
end
