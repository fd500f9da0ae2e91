% cases = malformed_cases(): the valid call of every module (and of the two mesh builders) on
% small real meshes, with the counts, index fields and slot counts that the malformed-input sweep
% varies. One entry per call.
function cases = malformed_cases()
  geom = mesh_tet_surface(0.2, [0; 0; 0]);
  GEOM = mesh_two_tets(geom, 0.05, [0.5; 0.1; 0.1]);
  [body, P, T] = mesh_two_tets([], 0.05, [0.5; 0.1; 0.1]);
  cst = struct('epsilon', 8.854187817e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [4 2.5], 'tan_delta', [0.01 0.02]);
  omega = 2 * pi * 3e8;
  nm = geom.EdgesTotal;
  nd = GEOM.EdgesTotal;
  nt = geom.TrianglesTotal;
  ntet = GEOM.TetrahedraTotal;
  nf = GEOM.FacesNontrivial;
  hybNames = {'geom', 'GEOM', 'const', 'omega_re', 'omega_im', 'flag', 'V'};
  metalIdx = {'geom.TriP', 1, nt; 'geom.TriM', 1, nt; 'geom.VerP', 1, 3; 'geom.VerM', 1, 3};
  metalCounts = {'geom.TrianglesTotal', 'geom.EdgesTotal'};
  cases = {};

  c = struct('label', 'hybmat (metal)', 'module', 'hybmat', 'names', {hybNames}, 'nout', 1);
  c.args = {geom, [], cst, omega, 1e7, 1, (1:nm)' + 0.5i};
  c.complexArgs = {'V'};
  c.counts = [metalCounts, {'geom.OrderM'}];
  c.indices = [metalIdx; {'geom.ttIS', 0, nt - 1; 'geom.ttJS', 0, nt - 1}];
  cases{end + 1} = c;

  dielPending = 'dielectric bodies \(a non-empty GEOM\) are not supported by this build yet';
  c = struct('label', 'hybmat (dielectric)', 'module', 'hybmat', 'names', {hybNames}, 'nout', 1);
  c.args = {[], body, cst, omega, 1e7, 1, (1:nd)' - 0.25i};
  c.complexArgs = {'V'};
  c.only = {'GEOM', 'const.Epsilon_r', 'const.tan_delta', 'V'};
  c.counts = {'GEOM.TetrahedraTotal', 'GEOM.EdgesTotal', 'GEOM.FacesNontrivial', ...
              'GEOM.OrderT', 'GEOM.OrderF', 'GEOM.EdgesTNI', 'GEOM.EdgesFNI'};
  c.indices = {'GEOM.EdgesTN', 1, nd; 'GEOM.EdgesFN', 1, nd; 'GEOM.TTIS', 0, ntet - 1; ...
               'GEOM.TTJS', 0, ntet - 1; 'GEOM.FFIS', 0, nf - 1; 'GEOM.FFJS', 0, nf - 1};
  c.slots = {'GEOM.EdgesTNI', 'GEOM.EdgesFNI'};
  c.skipWhen = dielPending;
  cases{end + 1} = c;

  % Metal and dielectric together: the sweep is limited to the two coupling tables.
  c = struct('label', 'hybmat (coupling)', 'module', 'hybmat', 'names', {hybNames}, 'nout', 1);
  c.args = {geom, GEOM, cst, omega, 1e7, 1, (1:nm + nd)' + 1i};
  c.complexArgs = {'V'};
  c.only = {'GEOM.TtIS', 'GEOM.TtJS', 'GEOM.TtRS', 'GEOM.tFIS', 'GEOM.tFJS', 'GEOM.tFSS'};
  c.indices = {'GEOM.TtIS', 0, nt - 1; 'GEOM.TtJS', 0, ntet - 1; 'GEOM.tFIS', 0, nt - 1; ...
               'GEOM.tFJS', 0, nf - 1};
  c.skipWhen = dielPending;
  cases{end + 1} = c;

  keep = @(s, f) rmfield(s, setdiff(fieldnames(s), f));
  c = struct('label', 'sheetdrive', 'module', 'sheetdrive', 'names', {{'geom', 'Eradprobe'}}, ...
             'nout', 1);
  g = keep(geom, {'TrianglesTotal', 'EdgesTotal', 'TriP', 'TriM', 'VerP', 'VerM', ...
                  'EdgeLength', 'PointsFCRho'});
  c.args = {g, complex(reshape(1:3 * nt, 3, nt), reshape(3 * nt:-1:1, 3, nt) / 7)};
  c.complexArgs = {'Eradprobe'};
  c.counts = metalCounts;
  c.indices = metalIdx;
  cases{end + 1} = c;

  c = struct('label', 'bulkdrive', 'module', 'bulkdrive', 'names', {{'GEOM', 'EfieldD'}}, ...
             'nout', 1);
  b = keep(body, {'TetrahedraTotal', 'EdgesTotal', 'EdgesTNI', 'EdgesTN', 'BasisTC', ...
                  'VolumeT', 'Contrast_real'});
  c.args = {b, complex(reshape(1:3 * ntet, 3, ntet), -reshape(3 * ntet:-1:1, 3, ntet))};
  c.complexArgs = {'EfieldD'};
  c.counts = {'GEOM.TetrahedraTotal', 'GEOM.EdgesTotal', 'GEOM.EdgesTNI'};
  c.indices = {'GEOM.EdgesTN', 1, nd};
  c.slots = {'GEOM.EdgesTNI'};
  cases{end + 1} = c;

  a = 0.5854101966249685;
  b = 0.1381966011250105;
  coeffT = [a b b b; b a b b; b b a b; b b b a];
  c = struct('label', 'volpair', 'module', 'volpair', ...
             'names', {{'P', 'T', 'coeffT', 'weightsT', 'Radius'}}, 'nout', 1);
  c.args = {P, T, coeffT, ones(1, 4) / 4, 4};
  c.indices = {'T', 1, columns(P)};
  cases{end + 1} = c;

  c = struct('label', 'radprobe', 'module', 'radprobe', ...
             'names', {{'const', 'geom', 'I', 'frequency', 'Points', 'Radius', 'option'}}, ...
             'nout', 3);
  g = keep(geom, {'EdgesTotal', 'TrianglesTotal', 'EdgeLength', 'TriP', 'TriM', 'VerP', ...
                  'VerM', 'PointsFCRho', 'PointsFC', 'P', 't', 'AreaF'});
  pts = [0.3 -0.2 0.05; 0.1 0.4 0.05; 0.2 0.1 0.06];
  c.args = {keep(cst, {'c', 'epsilon'}), g, (1:nm)' - 2i, 3e8, pts, 2, 0};
  c.complexArgs = {'I'};
  c.counts = metalCounts;
  c.indices = [metalIdx; {'geom.t', 1, columns(geom.P)}];
  cases{end + 1} = c;

  % The toolkit's surface-mesh builder, on the same four triangles.
  c = struct('label', 'surfmesh', 'module', 'surfmesh', ...
             'names', {{'P', 't', 'OrderM', 'NearFactor'}}, 'nout', 1);
  c.args = {geom.P, geom.t(1:3, :), 7, 2};
  c.counts = {'OrderM'};
  c.indices = {'t', 1, columns(geom.P)};
  cases{end + 1} = c;

  % The toolkit's body-mesh builder, on the two tetrahedra beside the four triangles.
  c = struct('label', 'bodymesh', 'module', 'bodymesh', ...
             'names', {{'P', 'T', 'Epsilon_r', 'tan_delta', 'epsilon', 'Radius', 'geom'}}, ...
             'nout', 1);
  c.args = {P, T, cst.Epsilon_r, cst.tan_delta, cst.epsilon, 2, keep(geom, {'P', 't'})};
  c.indices = {'T', 1, columns(P); 'geom.t', 1, columns(geom.P)};
  cases{end + 1} = c;
end
