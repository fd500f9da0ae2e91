% h = offscreen_figure(width, height): an invisible figure for printing to PNG without a display.
% Octave draws it with gnuplot (no window system needed); MATLAB with its own renderer. Octave's
% notice that the gnuplot toolkit is not maintained is turned off by its id, nothing else.
function h = offscreen_figure(width, height)
  if exist('OCTAVE_VERSION', 'builtin')
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  h = figure('visible', 'off', 'position', [0 0 width height]);
end
