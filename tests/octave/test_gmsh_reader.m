% Checks hybmom.read_gmsh on the same small mesh written in the ASCII formats 2.2 and 4.1 (sparse node
% numbers, skipped point and line elements, physical groups); fails on a misread section.
function test_gmsh_reader()
  X = [0 0 0; 1 0 0; 0 1 0; 0 0 1]';
  tri = [1 3 2; 1 2 4; 2 3 4; 1 4 3]';
  d = tempname();
  mkdir(d);

  f22 = fullfile(d, 'm22.msh');
  fid = fopen(f22, 'w');
  fprintf(fid, '$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n');
  fprintf(fid, '%d %g %g %g\n', [5:8; X]);
  fprintf(fid, '$EndNodes\n$Elements\n6\n1 15 2 3 3 5\n');
  fprintf(fid, '%d 2 2 7 1 %d %d %d\n', [2:5; tri + 4]);
  fprintf(fid, '6 4 2 9 1 5 6 7 8\n$EndElements\n');
  fclose(fid);

  f41 = fullfile(d, 'm41.msh');
  fid = fopen(f41, 'w');
  fprintf(fid, '$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n0 1 1 1\n');
  fprintf(fid, '1 0 0 0 1 0 0 0 2 1 2\n');
  fprintf(fid, '1 0 0 0 1 1 1 1 7 1 1\n');
  fprintf(fid, '1 0 0 0 1 1 1 1 9 1 1\n$EndEntities\n');
  fprintf(fid, '$Nodes\n1 4 10 40\n3 1 0 4\n10\n20\n30\n40\n');
  fprintf(fid, '%g %g %g\n', X);
  fprintf(fid, '$EndNodes\n$Elements\n3 6 1 6\n1 1 1 1\n1 10 20\n2 1 2 4\n');
  fprintf(fid, '%d %d %d %d\n', [2:5; 10 * tri]);
  fprintf(fid, '3 1 4 1\n6 10 20 30 40\n$EndElements\n');
  fclose(fid);

  for file = {f22, f41}
    m = hybmom.read_gmsh(file{1});
    assert(isequal(m.P, X), [file{1} ': P']);
    assert(isequal(m.t, [tri; 7 7 7 7]), [file{1} ': t']);
    assert(isequal(m.T, [1; 2; 3; 4; 9]), [file{1} ': T']);
  end
  % Point and line elements (the feed gaps of voltage ports) with their physical groups.
  m22 = hybmom.read_gmsh(f22);
  assert(isequal(m22.points, [1; 3]) && isempty(m22.lines), 'points of 2.2');
  assert(isequal(m.lines, [1; 2; 1]) && isempty(m.points), 'lines of 4.1');  % entity tag 1
  g = hybmom.build_geom(m.P, m.t);
  port = hybmom.voltage_port(g, 'physical', m, 1, 'Direction', [0 0 1]);
  e = port.edges;
  tp = g.t(1:3, g.TriP(e));
  assert(numel(e) == 1 && isequal(sort(tp([1:g.VerP(e) - 1, g.VerP(e) + 1:3]))', [1 2]), ...
         'port on a physical line');
  % The surface of the tetrahedron is a closed mesh for the builder: 6 edges, no free side.
  g = hybmom.build_geom(m.P, m.t);
  assert(g.EdgesTotal == 6 && g.FreeSides == 0, 'closed surface');

  % Units: millimetres, inches, a factor; refused units and node numbers.
  for c = {{'mm', 1e-3}, {'in', 0.0254}, {2.5, 2.5}}
    m = hybmom.read_gmsh(f41, 'Scale', c{1}{1});
    assert(max(abs(m.P(:) - X(:) * c{1}{2})) < 1e-15 && m.scale == c{1}{2}, 'Scale');
  end
  expect_error(@() hybmom.read_gmsh(f41, 'Scale', 'furlong'), 'read_gmsh: Scale ''furlong'' is not a unit');
  expect_error(@() hybmom.read_gmsh(f41, 'Scale', -1), 'read_gmsh: Scale must be a positive number');
  text = strrep(fileread(f41), sprintf('10\n20\n30\n40\n'), sprintf('10\n20\n20\n40\n'));
  fid = fopen(f41, 'w');
  fprintf(fid, '%s', text);
  fclose(fid);
  expect_error(@() hybmom.read_gmsh(f41), 'read_gmsh: ');

  fid = fopen(f22, 'w');
  fprintf(fid, '$MeshFormat\n3.0 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n$Elements\n0\n$EndElements\n');
  fclose(fid);
  expect_error(@() hybmom.read_gmsh(f22), 'read_gmsh: ');
  delete(f22);
  delete(f41);
  rmdir(d);
end
