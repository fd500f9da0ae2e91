% best = best_fill_times(geom, GEOM, cst, omega): the best of three times (s) of hybmat's fill-only
% mode (flag 2: the matrix is filled, scaled and dropped) at the angular frequency omega, without
% and with cst.AccurateFill: best = [plain, accurate]. GEOM may be [] (metal only).
function best = best_fill_times(geom, GEOM, cst, omega)
  best = [inf, inf];
  for accurate = [false, true]
    c = cst;
    c.AccurateFill = accurate;
    for run = 1:3
      t0 = tic;
      hybmat(geom, GEOM, c, omega, 0, 2);
      best(accurate + 1) = min(best(accurate + 1), toc(t0));
    end
  end
end
