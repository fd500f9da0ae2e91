% Checks hybmat's const.ExactAttenuation switch: absent and false give the same bits, on the real
% frequency axis true does too, off it true changes every block, and bad values are refused by
% name. Fails with error() on a mismatch.
function test_exact_attenuation()
  cst = hybmom.phys_const();
  [P, t] = hybmom.sphere_mesh(0.04, 1);
  geom = hybmom.build_geom(P, t);
  [Pb, Tb] = hybmom.dielectric_ball_mesh(2, 0.05);
  [G, cd] = hybmom.dielectric_geom(Pb, Tb, 4, 0.3, struct('P', P, 't', t));
  n = geom.EdgesTotal + G.EdgesTotal;
  V = cos(1:n)' + 1j * sin(2 * (1:n))';
  nm = geom.EdgesTotal;
  solve = @(c, wi) hybmat(geom, G, c, 3e9, wi, 1, V);
  base = solve(cd, 8e8);
  off = cd;
  off.ExactAttenuation = false;
  assert(isequal(solve(off, 8e8), base), 'ExactAttenuation = false must give the default bits');
  on = cd;
  on.ExactAttenuation = true;
  assert(isequal(solve(on, 0), solve(cd, 0)), 'on the real axis the option must change no bit');
  % Off the axis both parts of the solution move (metal, coupling and dielectric blocks).
  x = solve(on, 8e8);
  assert(norm(x(1:nm) - base(1:nm)) > 1e-6 * norm(base(1:nm)), 'metal part unchanged');
  assert(norm(x(nm + 1:end) - base(nm + 1:end)) > 1e-6 * norm(base(nm + 1:end)), ...
         'dielectric part unchanged');
  one = cd;
  one.ExactAttenuation = 1;
  assert(isequal(solve(one, 8e8), x), 'ExactAttenuation = 1 must equal true');

  msg = 'hybmat: const.ExactAttenuation must be a logical scalar, true or false';
  for bad = {'yes', [true true], [], 2, NaN, 1i, int8(1), {true}}
    c = cd;
    c.ExactAttenuation = bad{1};
    expect_error(@() hybmat(geom, G, c, 3e9, 8e8, 0), msg);
  end
  disp('test_exact_attenuation: passed');
end
