% Checks hybmat with dielectric bodies from Octave: the Gram entry of one tetrahedron, a
% two-tetrahedron matrix and a mixed metal-dielectric coupling recovered from solves and compared
% with closed forms, which GEOM fields are read, and clear errors. Fails with error() on a mismatch.
function test_hybmat_dielectric()
  eps0 = 8.854187817e-12; mu0 = 4e-7 * pi; c0 = 299792458;

  % One tetrahedron, one slot, no tables: Z = 1 / (2 (1 - 0.5 j)) = 0.4 + 0.2 j, so X = (2 - j) V.
  % geom is empty, so GEOM needs none of the metal coupling tables.
  G = dielectric_geom_struct(1, 0, 1, 1, 1);
  G.EdgesTNI = 1;
  G.EdgesTN(1) = 1;
  G.BasisTC(:, 1, 1) = [1; 0; 0];
  G.BasisTCn(:, 1, 1) = [1; 0; 0];
  G.VolumeT = 1;
  G.Contrast_real = 1;
  cst = struct('epsilon', 1, 'mu', 1, 'c', 1, 'Epsilon_r', 2, 'tan_delta', 0.5);
  x = hybmat([], G, cst, 1, 0, 1, 1);
  assert(abs(x - (2 - 1i)) < 1e-14, 'single tetrahedron Gram entry');
  assert(abs(hybmat([], G, cst, 1, 0, 0) - 1) < 1e-14, 'rcond of a 1 x 1 matrix');

  % Two tetrahedra 3 cm apart at 1 GHz: Gram diagonal and one-point volume coupling.
  wr = 2 * pi * 1e9; wi = 1e8;
  h = 0.01;
  G = dielectric_geom_struct(2, 0, 2, 1, 1);
  G.EdgesTNI = [1, 1];
  G.EdgesTN(1, :) = [1, 2];
  tc = [1 0; 2 1; 0 1] / h^2;
  tcn = [0.5 1; 1 0; 2 1] / (h^2 * eps0);
  G.BasisTC(:, 1, 1) = tc(:, 1); G.BasisTC(:, 1, 2) = tc(:, 2);
  G.BasisTCn(:, 1, 1) = tcn(:, 1); G.BasisTCn(:, 1, 2) = tcn(:, 2);
  G.VolumeT = [1, 2] * h^3 / 6;
  G.Contrast_real = [0.5, 0.7];
  G.Contrast_imag = [-0.1, 0.05];
  G.CenterT = [0 0 0; 0.03 0 0]';
  cst = struct('epsilon', eps0, 'mu', mu0, 'c', c0, 'Epsilon_r', [3, 5], 'tan_delta', [0.1, 0.02]);
  Z = recover(@(v) hybmat([], G, cst, wr, wi, 1, v), 2);
  kappa = G.Contrast_real + 1i * G.Contrast_imag;
  epsc = cst.Epsilon_r .* (1 - 1i * cst.tan_delta);
  gram = G.VolumeT .* kappa ./ epsc .* sum(tcn .* tc, 1);
  cVolume = -mu0 * (wr + 1i * wi)^2 * 0.07957747154594749;
  kre = wr / c0; kim = wi / c0;
  z21 = cVolume * prod(kappa .* G.VolumeT) * green(0.03, kre, kim) * (tc(:, 1)' * tc(:, 2));
  assert(max(abs([Z(1, 1) - gram(1), Z(2, 2) - gram(2), Z(2, 1) - z21]) ./ abs([gram, z21])) < 1e-9, ...
         'two-tetrahedron matrix');

  % Errors name the field.
  expect_error(@() hybmat([], G, setfield(cst, 'Epsilon_r', 3), wr, wi, 0), ...
               'hybmat: const.Epsilon_r holds 1 values but needs at least 2');
  Gb = G; Gb.EdgesTNI(2) = 7;
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), 'hybmat: GEOM.EdgesTNI(2) = 7 is outside 0..6');
  Gb = G; Gb.EdgesTN(1, 2) = 3;
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), 'hybmat: GEOM.EdgesTN(7) = 3 is outside 1..2');
  Gb = G; Gb.TTIS = [0; 1]; Gb.TTJS = [0; 1]; Gb.TTSS = [1; 1];
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), ...
               'hybmat: GEOM.TTIS is a 2 x 1 column; pair tables are 1 x K rows (transpose it)', true);
  Gb = G; Gb.TTIS = [0, 2]; Gb.TTJS = [0, 1]; Gb.TTSS = [1, 1];
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), 'hybmat: GEOM.TTIS(2) = 2 is outside 0..1');
  expect_error(@() hybmat([], rmfield(G, 'BasisTCn'), cst, wr, wi, 0), ...
               'hybmat: GEOM.BasisTCn is missing', true);
  Gb = G; Gb.EdgesTN = char(Gb.EdgesTN + 48);
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), 'hybmat: GEOM.EdgesTN must be a real double array');
  Gb = G; Gb.OrderT = NaN;
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), 'hybmat: GEOM.OrderT must be a finite count');
  Gb = G; Gb.PointsT = zeros(3, 1);
  expect_error(@() hybmat([], Gb, cst, wr, wi, 0), 'hybmat: GEOM.PointsT holds 3 values');

  % Mixed: two metal triangles with one edge below one tetrahedron and one face.
  [geom, M] = plate(-0.01);
  G = dielectric_geom_struct(1, 1, 1, 1, 3);
  P = [0 0 0; 0.02 0 0; 0 0.02 0; 0 0 0.02]';
  G.EdgesTNI = 1; G.EdgesTN(1) = 1;
  G.BasisTC(:, 1, 1) = [0.3; -0.2; 1] / h^2;
  G.BasisTCn(:, 1, 1) = G.BasisTC(:, 1, 1) / eps0;
  G.VolumeT = 0.02^3 / 6;
  G.Contrast_real = 0.6; G.Contrast_imag = -0.2;
  G.CenterT = mean(P, 2);
  G.PointsT = G.CenterT;
  G.EdgesFNI = 1; G.EdgesFN(1) = 1;
  G.DiffContrast_real(1) = 0.6; G.DiffContrast_imag(1) = -0.2;
  G.CenterF = mean(P(:, 1:3), 2);
  G.PointsF = reshape(P(:, 1:3) * [4 1 1; 1 4 1; 1 1 4] / 6, 3, 3, 1);
  cst = struct('epsilon', eps0, 'mu', mu0, 'c', c0, 'Epsilon_r', 2.5, 'tan_delta', 0.05);
  % With geom present the coupling tables are read: GEOM must have them.
  expect_error(@() hybmat(geom, G, cst, wr, wi, 0), 'hybmat: GEOM.tFIS is missing', true);
  G.tFIS = 0; G.tFJS = 0; G.tFSS = 70;
  G.TtIS = zeros(1, 0); G.TtJS = zeros(1, 0); G.TtRS = zeros(9, 0);
  Gb = G; Gb.tFIS = 2;
  expect_error(@() hybmat(geom, Gb, cst, wr, wi, 0), 'hybmat: GEOM.tFIS(1) = 2 is outside 0..1');
  Gb = G; Gb.TtIS = [0, 1]; Gb.TtJS = [0, 0]; Gb.TtRS = zeros(9, 1);
  expect_error(@() hybmat(geom, Gb, cst, wr, wi, 0), 'hybmat: GEOM.TtRS holds 9 values but needs at least 18');
  Z = recover(@(v) hybmat(geom, G, cst, wr, wi, 1, v), 2);
  cStatic = -1 / (eps0 * 12.5663706143592);
  cVolume = -mu0 * (wr + 1i * wi)^2 * 0.07957747154594749;
  kre = wr / c0; kim = wi / c0;
  want = 0;
  for c = 1:2
    s = 3 - 2 * c; % plus triangle 1, minus triangle 2
    v = [geom.VerP, geom.VerM](c);
    fc = geom.PointsFC(:, c);
    rho = geom.PointsFCRho(:, v, c);
    want += s * geom.EdgeLength * cVolume * 0.5 * (0.6 - 0.2i) * G.VolumeT * ...
            green(norm(fc - G.CenterT), kre, kim) * (G.BasisTC(:, 1, 1)' * rho);
    gbar = green(norm(fc - G.CenterF), kre, kim);
    if c == 1 % the listed pair: quadrature of the smooth part plus tFSS
      gbar = 70;
      for k = 1:3
        for m = 1:3
          r = norm(M(:, k, 1) - G.PointsF(:, m, 1));
          gbar += geom.WM(k) * G.WF(m) * (green(r, kre, kim) - 1 / r);
        end
      end
    end
    want += s * geom.EdgeLength * cStatic * (0.6 - 0.2i) * gbar;
  end
  assert(abs(Z(2, 1) - want) < 1e-9 * abs(want), 'coupling entry: %g%+gi vs %g%+gi', ...
         real(Z(2, 1)), imag(Z(2, 1)), real(want), imag(want));
  gram = G.VolumeT * (0.6 - 0.2i) / (2.5 * (1 - 0.05i)) * sum(G.BasisTCn(:, 1, 1) .* G.BasisTC(:, 1, 1));
  assert(abs(Z(2, 2) - gram) < 1e-9 * abs(gram), 'dielectric diagonal of the mixed matrix');
  r = hybmat(geom, G, cst, wr, wi, 0);
  assert(r > 0 && r <= 1, 'rcond of the mixed matrix');
  disp('test_hybmat_dielectric: passed');
end

% The matrix Z from n solves Z x = e_i (the scaling cancels in the solution).
function Z = recover(solve, n)
  X = zeros(n);
  for i = 1:n
    e = zeros(n, 1); e(i) = 1;
    X(:, i) = solve(e);
  end
  Z = inv(X);
end

% exp(-jkR)/R with exp(k_im R) replaced by its cubic series.
function g = green(r, kre, kim)
  x = kim * r;
  g = (1 + x + x^2 / 2 + x^3 / 6) * exp(-1i * kre * r) / r;
end

% Two triangles in the plane z sharing one edge (edge 1: plus triangle 1, minus triangle 2), with
% one point per triangle at its centroid and a three-point rule; M holds the quadrature points.
function [geom, M] = plate(z)
  V1 = [0 0 z; 0.02 0 z; 0 0.02 z]';
  V2 = [0.02 0.02 z; 0 0.02 z; 0.02 0 z]';
  W = [4 1 1; 1 4 1; 1 1 4] / 6;
  geom = struct('TrianglesTotal', 2, 'EdgesTotal', 1, 'TriP', 1, 'TriM', 2, 'VerP', 1, 'VerM', 1, ...
                'AreaF', [2e-4, 2e-4], 'EdgeLength', norm(V1(:, 2) - V1(:, 3)), 'OrderM', 3, ...
                'WM', [1 1 1] / 3, 'ttIS', zeros(1, 0), 'ttJS', zeros(1, 0), 'ttSS', zeros(1, 0), ...
                'ttRS', zeros(9, 0));
  geom.PointsFC = [mean(V1, 2), mean(V2, 2)];
  geom.PointsFCRho = zeros(3, 3, 2);
  M = zeros(3, 3, 2);
  geom.PointsMRho = zeros(3, 3, 3, 2);
  Vs = {V1, V2};
  for t = 1:2
    M(:, :, t) = Vs{t} * W;
    for v = 1:3
      geom.PointsFCRho(:, v, t) = geom.PointsFC(:, t) - Vs{t}(:, v);
      geom.PointsMRho(:, :, v, t) = M(:, :, t) - Vs{t}(:, v);
    end
  end
  geom.PointsM = M;
end
