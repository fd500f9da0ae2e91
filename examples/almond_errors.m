% [e, line] = almond_errors(s, ref): the errors of the RCS s (dBsm, rows VV and HH, columns the
% angles from tip-on) against ref: per polarisation the rms over the angles, the error at the first
% angle (tip-on) and the largest in the lows (where ref is 15 dB or more below its peak), and the
% three of each as one line of text. Used by example_almond and bench/almond_richardson.
function [e, line] = almond_errors(s, ref)
e = zeros(2, 3);
for p = 1:2
  d = s(p, :) - ref(p, :);
  low = ref(p, :) <= max(ref(p, :)) - 15;
  e(p, :) = [sqrt(mean(d.^2)), d(1), max(abs(d(low)))];
end
line = sprintf('  %5.2f / %+5.2f / %5.2f    %5.2f / %+5.2f / %5.2f', e(1, :), e(2, :));
end
