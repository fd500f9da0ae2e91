function sweep_csv(res, file)
% SWEEP_CSV  Writes a result of hybmom.rcs_sweep as a comma-separated table.
%   hybmom.sweep_csv(res, file): one header line of column names (units in the names), then one
%   row per frequency and angle (monostatic) or per frequency, excitation and angle (bistatic),
%   numbers with 10 significant digits; angles in degrees, RCS in m^2 and dBsm
%   (10 log10(sigma / 1 m^2)), far-field amplitudes in V as real and imaginary parts.
%   monostatic: f_Hz, theta_deg, phi_deg, sigma_tt_m2, sigma_pt_m2, sigma_tp_m2, sigma_pp_m2,
%               sigma_tt_dBsm, sigma_pt_dBsm, sigma_tp_dBsm, sigma_pp_dBsm
%               (received polarisation first; NaN for a polarisation not swept)
%   bistatic:   f_Hz, excitation, theta_deg, phi_deg, sigma_m2, sigma_dBsm, Ftheta_re_V,
%               Ftheta_im_V, Fphi_re_V, Fphi_im_V
%   The file is written under a temporary name and renamed when complete.
%
%   See also hybmom.rcs_sweep.
nf = numel(res.f);
n = numel(res.theta);
[fi, ai] = ndgrid(1:nf, 1:n);
deg = 180 / pi;
switch res.kind
  case 'monostatic'
    s = [res.sigma_tt(:), res.sigma_pt(:), res.sigma_tp(:), res.sigma_pp(:)];
    head = 'f_Hz,theta_deg,phi_deg,sigma_tt_m2,sigma_pt_m2,sigma_tp_m2,sigma_pp_m2,sigma_tt_dBsm,sigma_pt_dBsm,sigma_tp_dBsm,sigma_pp_dBsm';
    rows = [res.f(fi(:)).', deg * res.theta(ai(:)).', deg * res.phi(ai(:)).', s, 10 * log10(s)];
  case 'bistatic'
    K = size(res.sigma, 3);
    [fi, ai, ki] = ndgrid(1:nf, 1:n, 1:K);
    head = 'f_Hz,excitation,theta_deg,phi_deg,sigma_m2,sigma_dBsm,Ftheta_re_V,Ftheta_im_V,Fphi_re_V,Fphi_im_V';
    rows = [res.f(fi(:)).', ki(:), deg * res.theta(ai(:)).', deg * res.phi(ai(:)).', ...
            res.sigma(:), 10 * log10(res.sigma(:)), real(res.Ftheta(:)), imag(res.Ftheta(:)), ...
            real(res.Fphi(:)), imag(res.Fphi(:))];
  otherwise
    error('sweep_csv: res.kind is ''monostatic'' or ''bistatic''');
end
fid = hybmom.atomic_file('open', file, 'sweep_csv');
fprintf(fid, '%s\n', head);
fmt = [repmat('%.10g,', 1, size(rows, 2) - 1) '%.10g\n'];
fprintf(fid, fmt, rows.');
hybmom.atomic_file('close', file, 'sweep_csv', fid);
end
