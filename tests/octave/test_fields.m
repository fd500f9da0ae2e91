% Checks the near-field, current and export helpers: the map of a small current element against
% the closed-form dipole field, a small dielectric sphere against its Clausius-Mossotti dipole,
% the surface current density against radprobe's far field, and .vtu/.pos files read back by VTK
% (python3-vtk9) and gmsh (when installed). Fails with error() on a wrong unit, sign, phase,
% zone or count.
function test_fields()
  cst = hybmom.phys_const();
  f = 300e6;
  omega = 2 * pi * f;
  k = omega / cst.c;

  % A 0.5 mm square of two triangles carrying 1 A on its one edge: a dipole of moment
  % p = (1 / j omega) (L / 2) ((c+ - v+) + (v- - c-)). Its field on a plane 5..50 cm away.
  [P, t] = hybmom.plate_mesh(5e-4, 5e-4, 1, 1);
  geom = hybmom.build_geom(P, t);
  cp = geom.PointsFC(:, geom.TriP);
  cm = geom.PointsFC(:, geom.TriM);
  vp = P(:, t(geom.VerP, geom.TriP));
  vm = P(:, t(geom.VerM, geom.TriM));
  p = geom.EdgeLength / 2 * ((cp - vp) + (vm - cm)) / (1j * omega);
  sol = struct('f', f, 'k', k, 'X', 1 / (1j * omega), 'I', 1, 'D', zeros(0, 1), ...
               'excitation', {{struct('type', 'port')}});
  g = hybmom.plane_points([0 0 0.275], [0.45 0 0], [0 0.3 0.45], 10, 9);
  nf = hybmom.near_field(geom, [], cst, sol, g);
  [Ed, Hd] = dipole(p, g.points, k, cst);
  rel = @(a, b) max(sqrt(sum(abs(a - b).^2, 1)) ./ sqrt(sum(abs(b).^2, 1)));
  assert(rel(nf.E, Ed) < 5e-3, 'current element E off the dipole field by %g', rel(nf.E, Ed));
  assert(rel(nf.H, Hd) < 5e-3, 'current element H off the dipole field by %g', rel(nf.H, Hd));
  assert(max(abs(nf.absE - sqrt(sum(abs(Ed).^2, 1))) ./ nf.absE) < 5e-3);

  % A dielectric sphere (radius 1 cm, eps_r 4, ka = 0.05) in the wave x exp(-j k z): outside, the
  % scattered field of p = 3 eps0 V (eps - 1)/(eps + 2) E0 (V the mesh's volume); inside, the
  % total field 3 / (eps + 2) E0.
  a = 0.01;
  er = 4;
  [P, T] = hybmom.dielectric_ball_mesh(4, a);
  [G, cd] = hybmom.dielectric_geom(P, T, er, 0);
  fs = 0.05 / a * cst.c / (2 * pi);
  warning('off', 'hybmom:coarseMesh');
  s = hybmom.solve([], G, cd, fs, struct('type', 'plane_wave'));
  line = hybmom.line_points([0.03 0.01 0.02], [0.09 0.03 0.06], 7);
  nf = hybmom.near_field([], G, cd, s, line, 'Incident', false);
  p = 3 * cst.epsilon * sum(G.VolumeT) * (er - 1) / (er + 2) * [1; 0; 0];
  [Ed, Hd] = dipole(p, line.points, s.k, cst);
  assert(rel(nf.E, Ed) < 0.02, 'dielectric sphere E off its dipole field by %g', rel(nf.E, Ed));
  assert(rel(nf.H, Hd) < 0.02, 'dielectric sphere H off its dipole field by %g', rel(nf.H, Hd));
  in = hybmom.near_field([], G, cd, s, [0 0.003 -0.002; 0 0.001 0.004; 0 0 0.001]');
  assert(rel(in.E, [3 / (er + 2); 0; 0] .* ones(1, 3)) < 0.05, 'interior field off');

  % Surface current density of a plate under oblique incidence: the far field summed from J at
  % the centroids, -j omega mu / (4 pi) sum J A exp(j k rhat . c) (transverse part), against
  % radprobe's far field.
  [P, t] = hybmom.plate_mesh(0.8, 0.5, 16, 10);
  geom = hybmom.build_geom(P, t);
  sol = hybmom.solve(geom, [], cst, f, hybmom.incoming_wave(0.6, 0.4, 'phi'));
  J = hybmom.surface_current(geom, sol.I);
  th = [0.2 0.9 1.4 2.5];
  ph = [0.1 1.0 2.0 -1.0];
  [rhat, that, phat] = hybmom.far_field_directions(th, ph);
  A = (J .* geom.AreaF) * exp(1j * k * (geom.PointsFC' * rhat));
  A = -1j * omega * cst.mu / (4 * pi) * A;
  [Ft, Fp] = hybmom.far_field(cst, geom, sol.I, f, th, ph);
  err = abs([sum(A .* that, 1) - Ft, sum(A .* phat, 1) - Fp]) / max(abs([Ft Fp]));
  assert(max(err) < 0.02, 'far field of J off radprobe''s by %g', max(err));

  % Exports: triangles with cell data, tetrahedra with point data, a point map.
  dir = tempname();
  mkdir(dir);
  cases = {geom.P, geom.t(1:3, :), struct('J', J, 'area', geom.AreaF), 'J_abs', sqrt(sum(abs(J).^2, 1));
           G.P, G.T(1:4, :), struct('phi', G.P(1, :) .^ 2), 'phi', G.P(1, :) .^ 2;
           line.points, [], struct('E', nf.E), 'E_im', imag(nf.E)};
  for q = 1:size(cases, 1)
    [Pq, cq, dq, name, want] = cases{q, :};
    file = fullfile(dir, sprintf('case%d.vtu', q));
    hybmom.write_vtu(file, Pq, cq, dq);
    nc = size(cq, 2);
    if isempty(cq), nc = size(Pq, 2); end
    script = fullfile(dir, 'read.py');
    fid = fopen(script, 'w');
    fprintf(fid, ['import sys\nfrom vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader\n', ...
                  'r = vtkXMLUnstructuredGridReader(); r.SetFileName(sys.argv[1]); r.Update()\n', ...
                  'g = r.GetOutput()\na = g.GetCellData().GetArray(sys.argv[2]) or g.GetPointData().GetArray(sys.argv[2])\n', ...
                  'v = [a.GetValue(i) for i in range(a.GetNumberOfValues())]\n', ...
                  'print(g.GetNumberOfPoints(), g.GetNumberOfCells(), g.GetCellType(0), len(v), *[repr(x) for x in v])\n']);
    fclose(fid);
    [status, out] = system(sprintf('/usr/bin/python3 "%s" "%s" %s', script, file, name));
    assert(status == 0, 'VTK could not read %s: %s (is python3-vtk9 installed?)', file, out);
    got = sscanf(out, '%f');
    type = [1 0 5 10];
    assert(isequal(got(1:3)', [size(Pq, 2), nc, type(max(1, size(cq, 1)))]), 'case %d counts', q);
    assert(isequal(size(got(5:end)), [numel(want), 1]) && max(abs(got(5:end) - want(:))) <= 1e-12 * max(abs(want(:))), ...
           'case %d: %s differs after the VTK round trip', q, name);
    if system('command -v gmsh > /dev/null 2>&1') == 0
      pos = fullfile(dir, sprintf('case%d.pos', q));
      hybmom.write_pos(pos, Pq, cq, dq);
      geo = fullfile(dir, 'read.geo');
      fid = fopen(geo, 'w');
      fprintf(fid, 'Merge "%s";\nPrintf("views %%g", PostProcessing.NbViews);\n', pos);
      fclose(fid);
      [status, out] = system(sprintf('gmsh "%s" -parse_and_exit 2>&1', geo));
      nviews = numel(fieldnames(dq)) + sum(structfun(@(v) ~isreal(v) * (1 + (size(v, 1) == 3)), dq));
      assert(status == 0 && ~isempty(strfind(out, sprintf('views %d', nviews))), ...
             'gmsh read %s wrongly: %s', pos, out);
    end
  end
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
  expect_error(@() hybmom.write_vtu(fullfile(tempdir, 'x.vtu'), G.P, G.T(1:4, :), struct('bad', [1 2 3])), ...
               'write_vtu: data.bad has 3 columns');
  expect_error(@() hybmom.write_pos(fullfile(tempdir, 'x.pos'), G.P, G.T(1:4, :) + 1e6, []), ...
               'write_pos: a cell has a vertex number outside');
end

% The field of a dipole p (3 x 1) at the origin in spherical components about its axis:
% E_r = 2 cos(th) (1/r^3 + j k/r^2), E_th = sin(th) (1/r^3 + j k/r^2 - k^2/r), both times
% |p| exp(-j k r) / (4 pi eps0); H_ph = j omega |p| sin(th) (j k/r + 1/r^2) exp(-j k r) / (4 pi).
function [E, H] = dipole(p, x, k, cst)
  omega = k * cst.c;
  r = sqrt(sum(x.^2, 1));
  n = x ./ r;
  [~, i] = max(abs(p));
  ax = real(p / p(i));                          % p = pm ax with a real unit axis
  ax = ax / norm(ax);
  pm = ax' * p;
  c = ax' * n;
  s = sqrt(max(0, 1 - c.^2));
  thetaHat = (n .* c - ax) ./ s;                % unit theta vector about the axis
  phiHat = cross(repmat(ax, 1, numel(r)), n) ./ s;
  ph = pm * exp(-1j * k * r) / (4 * pi * cst.epsilon);
  E = n .* (2 * c .* (1 ./ r.^3 + 1j * k ./ r.^2) .* ph) + ...
      thetaHat .* (s .* (1 ./ r.^3 + 1j * k ./ r.^2 - k^2 ./ r) .* ph);
  H = phiHat .* (1j * omega * pm * s .* (1j * k ./ r + 1 ./ r.^2) .* exp(-1j * k * r) / (4 * pi));
end
