% expect_error(f, text, exact): calls f and fails unless it raises an error whose message starts
% with text (or equals it, when exact is true).
function expect_error(f, text, exact)
  if nargin < 3
    exact = false;
  end
  try
    f();
  catch err
    msg = err.message;
    if exact
      ok = strcmp(msg, text);
    else
      ok = strncmp(msg, text, numel(text));
    end
    if ~ok
      error('expect_error:wrong', 'expected error "%s", got "%s"', text, msg);
    end
    return;
  end
  error('expect_error:none', 'expected error "%s", but the call succeeded', text);
end
