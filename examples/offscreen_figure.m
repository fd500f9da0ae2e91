% h = offscreen_figure(width, height): an invisible figure for printing to PNG without a display.
% Octave draws it with gnuplot (no window system needed); MATLAB with its own renderer.
function h = offscreen_figure(width, height)
  if exist('OCTAVE_VERSION', 'builtin')
    graphics_toolkit('gnuplot');
  end
  h = figure('visible', 'off', 'position', [0 0 width height]);
end
