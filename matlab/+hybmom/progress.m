function p = progress(p, done, label)
% PROGRESS  A progress line with the time left, for long loops.
%   p = hybmom.progress(total, label) starts a display for total units of work; label is the
%   text in front. p = hybmom.progress(p, done) shows that done units (may be fractional) are
%   finished, with the elapsed time and an estimate of the time left (elapsed / done * remaining);
%   when done reaches total the line ends with a newline. p = hybmom.progress(p, done, label)
%   changes the label. In a terminal the line is rewritten in place (carriage return) at most
%   twice a second; when the output goes to a file or a pipe (a log), a new line is written
%   instead, at most every 10 % of the work or every 30 s, so that the log stays readable; with a graphical desktop (MATLAB's, or Octave's GUI) a waitbar shows
%   the same. Set p.enabled = false after the start (or start with total 0) to show nothing.
%   Example: p = hybmom.progress(10, 'sweep'); for q = 1:10, work(q); p = hybmom.progress(p, q); end
%
%   See also hybmom.rcs_sweep, hybmom.port_sweep.
if ~isstruct(p)
  total = p;
  if nargin < 2, done = 'progress'; end
  p = struct('total', total, 'label', done, 'start', tic, 'last', -Inf, 'enabled', total > 0, ...
             'bar', [], 'width', 0, 'tty', output_is_terminal(), 'shown', -Inf);
  if p.enabled && gui_present()
    p.bar = waitbar(0, p.label);
  end
  p = hybmom.progress(p, 0);   % the line appears at once
  return;
end
if nargin >= 3
  p.label = label;
end
if ~p.enabled
  return;
end
elapsed = toc(p.start);
finished = done >= p.total;
if ~finished && done > 0
  if p.tty && elapsed - p.last < 0.5
    return;
  end
  if ~p.tty && elapsed - p.last < 30 && done / p.total - p.shown < 0.1
    return;
  end
end
p.shown = done / p.total;
p.last = elapsed;
frac = min(done / p.total, 1);
if finished
  text = sprintf('%s: %g/%g done in %s', p.label, done, p.total, clock_text(elapsed));
elseif done > 0
  text = sprintf('%s: %g/%g (%.0f %%), %s, about %s left', p.label, done, p.total, 100 * frac, ...
                 clock_text(elapsed), clock_text(elapsed / done * (p.total - done)));
else
  text = sprintf('%s: 0/%g, %s', p.label, p.total, clock_text(elapsed));
end
if p.tty
  pad = repmat(' ', 1, max(0, p.width - numel(text)));
  fprintf('\r%s%s', text, pad);
  p.width = numel(text);
  if finished
    fprintf('\n');
  end
else
  fprintf('%s\n', text);
end
if finished
  p.enabled = false;
end
if exist('OCTAVE_VERSION', 'builtin')
  fflush(stdout);   % Octave buffers a redirected stdout; MATLAB writes at once
end
if ~isempty(p.bar)
  if ishandle(p.bar)
    waitbar(frac, p.bar, text);
  end
  if finished && ishandle(p.bar)
    close(p.bar);
  end
end
end

function s = clock_text(t)
if t < 60
  s = sprintf('%.1f s', t);
elseif t < 3600
  s = sprintf('%d min %02d s', floor(t / 60), round(mod(t, 60)));
else
  s = sprintf('%d h %02d min', floor(t / 3600), round(mod(t, 3600) / 60));
end
end

% A graphical desktop: MATLAB's (Java desktop) or Octave's GUI; never under -nodisplay or
% octave-cli, where only the text line is shown.
function yes = gui_present()
if exist('OCTAVE_VERSION', 'builtin')
  yes = isguirunning();
else
  yes = usejava('desktop');
end
end

% Whether standard output is a terminal (asked once a session: the answer does not change).
function yes = output_is_terminal()
persistent answer
if isempty(answer)
  if ispc()
    answer = true;
  else
    answer = system('test -t 1') == 0;
  end
end
yes = answer;
end
