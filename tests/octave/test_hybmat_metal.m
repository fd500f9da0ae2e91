% Runs sheetdrive and hybmat end to end on a warped metal plate and checks the solution against the
% matrix rebuilt here from its defining sums; fails with error() on a mismatch or a missed refusal.
function test_hybmat_metal()
  cst = struct('epsilon', 8.854187817e-12, 'mu', 4e-7 * pi, 'c', 299792458, ...
               'Epsilon_r', [], 'tan_delta', []);
  [geom, mesh] = metal_plate(3, 2, 0.5, 0.3, 0.4, 0.2);
  wr = 2 * pi * 3e8;
  wi = -4e7;
  Z = reference_matrix(geom, mesh, cst, complex(wr, wi));

  % Plane wave sampled at the centroids.
  k0 = wr / cst.c;
  E = [1; 0.4; -0.2] * exp(-1i * k0 * (0.6 * geom.PointsFC(1, :) + 0.8 * geom.PointsFC(3, :)));
  V = sheetdrive(geom, E);
  assert(isequal(size(V), [geom.EdgesTotal, 1]));

  X = hybmat(geom, [], cst, wr, wi, 1, V);
  assert(all(isfinite(X)) && isequal(size(X), [geom.EdgesTotal, 1]));
  res = norm(Z * X - V) / norm(V);
  assert(res < 1e-9, sprintf('relative residual %g of Z X = V', res));

  % flag 0: the estimate of the scaled matrix's reciprocal 1-norm condition. Estimating the norm of
  % the inverse from below can only make it larger than the exact value.
  r = hybmat(geom, [], cst, wr, wi, 0);
  D = diag(1 ./ sqrt(abs(diag(Z))));
  A = D * Z * D;
  exact = 1 / (norm(A, 1) * norm(inv(A), 1));
  assert(isscalar(r) && isreal(r) && r >= exact * (1 - 1e-9) && r <= 10 * exact, ...
         sprintf('rcond %g, exact %g', r, exact));
  % A real V (the imaginary part dropped) is solved as such.
  Xr = hybmat(geom, [], cst, wr, wi, 1, real(V));
  assert(norm(Z * Xr - real(V)) / norm(real(V)) < 1e-9);

  % K right-hand sides (here V, real(V) and six waves of other directions, a real one among them,
  % one with an extra row that is ignored) from one factorisation: each column equals its own solve.
  nm = geom.EdgesTotal;
  for K = [2 8]
    Vk = [V, real(V), complex(randn(nm, K - 2), randn(nm, K - 2))];
    Vk(:, end) = real(Vk(:, end));
    Xk = hybmat(geom, [], cst, wr, wi, 1, Vk);
    assert(isequal(size(Xk), [nm, K]));
    Xe = hybmat(geom, [], cst, wr, wi, 1, [Vk; ones(1, K)]);
    assert(isequal(Xe, Xk), 'an extra row of V changed the solution');
    for c = 1:K
      Xc = hybmat(geom, [], cst, wr, wi, 1, Vk(:, c));
      assert(norm(Xk(:, c) - Xc) <= 1e-13 * norm(Xc), sprintf('column %d of %d', c, K));
    end
    assert(norm(Z * Xk - Vk, 1) / norm(Vk, 1) < 1e-9);
  end
  expect_error(@() hybmat(geom, [], cst, wr, wi, 1, V(1:end - 1) * [1 1]), ...
               sprintf('hybmat: V has %d rows: each of its 2 columns needs N = Nm + Nd = %d', ...
                       nm - 1, nm));

  % A triangle without a self pair has no self term: with a single "half" edge on one triangle the
  % diagonal is exactly zero, which the scaling refuses.
  one = struct('TrianglesTotal', 1, 'EdgesTotal', 1, 'TriP', 1, 'TriM', 1, 'VerP', 1, 'VerM', 2, ...
               'AreaF', geom.AreaF(1), 'EdgeLength', 0.1, 'PointsFC', geom.PointsFC(:, 1), ...
               'PointsFCRho', geom.PointsFCRho(:, :, 1), 'OrderM', 3, ...
               'PointsM', geom.PointsM(:, :, 1), 'PointsMRho', geom.PointsMRho(:, :, :, 1), ...
               'WM', geom.WM, 'ttIS', zeros(1, 0), 'ttJS', zeros(1, 0), 'ttSS', zeros(1, 0), ...
               'ttRS', zeros(3, 3, 0));
  expect_error(@() hybmat(one, [], cst, wr, wi, 0), ...
               'hybmat: the diagonal entry of unknown 1 (metal edge 1) is zero');
  with_self = one;
  with_self.ttIS = 0; with_self.ttJS = 0; with_self.ttSS = 20; with_self.ttRS = eye(3) * 0.01;
  assert(isfinite(hybmat(with_self, [], cst, wr, wi, 0)));

  % Records that would be read out of range are refused, naming the field.
  bad = geom; bad.ttIS = bad.ttIS';
  expect_error(@() hybmat(bad, [], cst, wr, wi, 0), 'hybmat: geom.ttIS is a 41 x 1 column');
  bad = geom; bad.TriM(2) = geom.TrianglesTotal + 1;
  expect_error(@() hybmat(bad, [], cst, wr, wi, 0), 'hybmat: geom.TriM(2) = 13 is outside 1..12');
  bad = geom; bad.ttJS(5) = geom.TrianglesTotal;
  expect_error(@() hybmat(bad, [], cst, wr, wi, 0), 'hybmat: geom.ttJS(5) = 12 is outside 0..11');
  bad = geom; bad.PointsMRho = bad.PointsMRho(1:end-1);
  expect_error(@() hybmat(bad, [], cst, wr, wi, 0), 'hybmat: geom.PointsMRho holds');
  bad = geom; bad.EdgesTotal = 26; bad.TriP = ones(1, 26); bad.TriM = 2 * ones(1, 26);
  bad.VerP = ones(1, 26); bad.VerM = ones(1, 26); bad.EdgeLength = ones(1, 26);
  expect_error(@() hybmat(bad, [], cst, wr, wi, 0), ...
               'hybmat: geom.TriP: triangle 1 is the plus triangle of more than 25 edges');
  disp('test_hybmat_metal: passed');
end

% The full symmetric metal matrix from its definition: for edges r, c with supports (Q, a, s) and
% (P, b, s'), Z(r, c) = j omega L_r L_c sum s s' (cV T + cS g), where (g, T) of a triangle pair is
% the centroid value, replaced for a listed pair by the rule's smooth part plus the static part.
function Z = reference_matrix(geom, mesh, cst, omega)
  k = omega / cst.c;
  cV = 1i * omega * cst.mu / (16 * pi);
  cS = 1 / (1i * omega * cst.epsilon * 4 * pi);
  Nm = geom.EdgesTotal;
  sup = @(e) [geom.TriP(e), geom.VerP(e), 1; geom.TriM(e), geom.VerM(e), -1];
  Z = zeros(Nm);
  for r = 1:Nm
    for c = 1:r
      s = 0;
      Sr = sup(r); Sc = sup(c);
      for i = 1:2
        for j = 1:2
          [g, T] = pair_value(geom, mesh, k, Sc(j, 1), Sc(j, 2), Sr(i, 1), Sr(i, 2));
          s = s + Sr(i, 3) * Sc(j, 3) * (cV * T + cS * g);
        end
      end
      Z(r, c) = 1i * omega * geom.EdgeLength(r) * geom.EdgeLength(c) * s;
      Z(c, r) = Z(r, c);
    end
  end
end

% g and T(a, b) = average of rho_Q,a . rho_P,b G for column triangle P (vertex b), row triangle Q
% (vertex a), all 1-based.
function [g, T] = pair_value(geom, mesh, k, P, b, Q, a)
  g = 0; T = 0;
  if P ~= Q
    [g, T] = centroid_value(geom, k, P, b, Q, a);
  end
  for e = find((geom.ttIS == P - 1 & geom.ttJS == Q - 1) | (geom.ttIS == Q - 1 & geom.ttJS == P - 1))
    if geom.ttIS(e) == P - 1
      rs = geom.ttRS(a, b, e);
    else
      rs = geom.ttRS(b, a, e);
    end
    [gq, Tq] = smooth_average(mesh, k, P, b, Q, a);
    g = g + gq + geom.ttSS(e);
    T = T + Tq + rs;
    if P ~= Q
      [gc, Tc] = centroid_value(geom, k, P, b, Q, a);
      g = g - gc;
      T = T - Tc;
    end
  end
end

function G = cubic_green(R, k)
  x = imag(k) * R;
  G = (1 + x + x.^2 / 2 + x.^3 / 6) .* exp(-1i * real(k) * R) ./ R;
end

function [g, T] = centroid_value(geom, k, P, b, Q, a)
  g = cubic_green(norm(geom.PointsFC(:, P) - geom.PointsFC(:, Q)), k);
  T = dot(geom.PointsFCRho(:, a, Q), geom.PointsFCRho(:, b, P)) * g;
end

% The rule's double sum of the smooth part (G - 1/R, limit -j k at R = 0), from the vertices.
function [g, T] = smooth_average(mesh, k, P, b, Q, a)
  VP = mesh.P(:, mesh.t(:, P)); VQ = mesh.P(:, mesh.t(:, Q));
  XP = VP * mesh.bary; XQ = VQ * mesh.bary;
  g = 0; T = 0;
  for i = 1:numel(mesh.w)
    for j = 1:numel(mesh.w)
      R = norm(XP(:, i) - XQ(:, j));
      if R == 0
        S = imag(k) - 1i * real(k);
      else
        S = cubic_green(R, k) - 1 / R;
      end
      W = mesh.w(i) * mesh.w(j) * S;
      g = g + W;
      T = T + dot(XQ(:, j) - VQ(:, a), XP(:, i) - VP(:, b)) * W;
    end
  end
end
