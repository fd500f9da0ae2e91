function plot_port_sweep(sw, file, label)
% PLOT_PORT_SWEEP  Input impedance (real and imaginary) and S11 in dB of a port sweep.
%   hybmom.plot_port_sweep(sw, file, label): sw from hybmom.port_sweep; draws two panels in the
%   current figure (frequency in MHz) and, when file is given, prints it as a PNG. label names
%   the antenna in the title.
%
%   See also hybmom.port_sweep.
if nargin < 3, label = ''; end
fm = sw.f / 1e6;
subplot(2, 1, 1);
plot(fm, real(sw.Zin(1, :)), 'b-', 'LineWidth', 1.5);
hold on;
plot(fm, imag(sw.Zin(1, :)), 'r--', 'LineWidth', 1.5);
plot(fm, 0 * fm, 'k:');
for r = sw.resonance
  plot([r r] / 1e6, ylim(), 'k:');
end
hold off;
grid on;
ylabel('Z_{in} (\Omega)');
xlim([fm(1) fm(end)]);
legend('Re Z_{in}', 'Im Z_{in}', 'location', 'northwest');
title(label);
subplot(2, 1, 2);
db = 20 * log10(abs(sw.S11));
plot(fm, db, 'b-', 'LineWidth', 1.5);
hold on;
if ~isempty(sw.band)
  plot(sw.band / 1e6, [sw.match sw.match], 'ko-');
end
hold off;
grid on;
xlabel('frequency (MHz)');
xlim([fm(1) fm(end)]);
ylabel(sprintf('S_{11} (dB), Z_0 = %g \\Omega', sw.Z0));
if nargin > 1 && ~isempty(file)
  print(gcf, file, '-dpng', '-r100');
end
end
