% Checks hybmom.mesh_check on meshes with one known fault each (a cut, a flipped triangle, a needle,
% an inward surface, a flat tetrahedron, a coarse mesh) and on clean ones; fails with error()
% when a fault is missed or a clean mesh is reported.
function test_mesh_check()
  [P, t] = hybmom.box_mesh([1 2 3], [2 3 4]);
  r = hybmom.mesh_check(P, t, 'Frequency', 3e7);   % lambda 10 m, edges about 0.6 m
  assert(isempty(r.problems) && r.closed && r.outward && r.misoriented == 0, 'clean box');
  assert(r.freeSides == 0 && r.junctionSides == 0 && r.duplicateVertices == 0);
  assert(r.edgesPerWavelength > 10 && r.edgesPerWavelength < 20);
  r = hybmom.mesh_check(P, t([1 3 2], :));                                % every triangle flipped
  assert(~r.outward && numel(r.problems) == 1 && ~isempty(strfind(r.problems{1}, 'inward')));
  tf = t;
  tf(:, 5) = tf([1 3 2], 5);                                              % one flipped
  r = hybmom.mesh_check(P, tf);
  assert(r.misoriented == 3 && ~r.outward, 'one flipped triangle: three sides');
  r = hybmom.mesh_check(P, t, 'Frequency', 1e9);
  assert(r.edgesPerWavelength < 10 && ~isempty(strfind(r.problems{end}, 'edges per wavelength')));

  % Plate: open and clean; cut into two halves that do not share their vertices: duplicates.
  [P, t] = hybmom.plate_mesh(1, 1, 4, 4);
  r = hybmom.mesh_check(P, t);
  assert(isempty(r.problems) && ~r.closed && r.freeSides == 16);
  seam = find(abs(P(1, :)) < 1e-12);            % the 5 vertices on x = 0
  Q = [P, P(:, seam)];
  copy = zeros(1, size(P, 2));
  copy(seam) = size(P, 2) + (1:numel(seam));
  t2 = t;
  for k = find(mean(reshape(P(1, t), 3, []), 1) > 0)   % the right half uses the copies
    on = copy(t2(:, k)) > 0;
    t2(on, k) = copy(t2(on, k)).';
  end
  r = hybmom.mesh_check(Q, t2);
  assert(r.duplicateVertices == 5 && r.freeSides == 16 + 8, 'cut plate');
  lastwarn('');
  hybmom.mesh_check(Q, t2, 'Warn', true);
  [~, id] = lastwarn();
  assert(strcmp(id, 'hybmom:meshCheck'));
  % A needle and a degenerate triangle.
  r = hybmom.mesh_check([0 0 0; 1 0 0; 0.5 0.01 0; 2 0 0]', [1 2 3; 1 2 4]');
  assert(r.needles == 1 && r.degenerate == 1);

  % Tetrahedra: the small ball mesher is clean (11.9 edges per wavelength at 2.5e7 Hz, its mesh
  % holding the ball's volume); a flat and an inverted tetrahedron are found.
  [P, T] = hybmom.dielectric_ball_mesh(4, 1);
  r = hybmom.mesh_check(P, [], 'T', T, 'Frequency', 2.5e7, 'Epsilon_r', 4);
  assert(isempty(r.problems) && r.tetQuality > 0.05, 'ball');
  r = hybmom.mesh_check([0 0 0; 1 0 0; 0 1 0; 0.3 0.3 1e-4; 0 0 1]', [], 'T', [1 2 3 4; 1 3 2 5]');
  assert(r.flatTets == 1 && r.invertedTets == 1);
end
