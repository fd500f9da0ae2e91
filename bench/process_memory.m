% bytes = process_memory(what): this process's memory from Linux's /proc/self (0 where it does
% not say). what = 'peak' (VmHWM, the peak resident size), 'resident' (VmRSS), or 'reset' (clears
% the peak to the present resident size, so that the next 'peak' is that of the work between).
function bytes = process_memory(what)
  bytes = 0;
  if strcmp(what, 'reset')
    fid = fopen('/proc/self/clear_refs', 'w');
    if fid >= 0
      fprintf(fid, '5');
      fclose(fid);
    end
    return;
  end
  keys = struct('peak', 'VmHWM', 'resident', 'VmRSS');
  fid = fopen('/proc/self/status', 'r');
  if fid < 0
    return;
  end
  text = fread(fid, Inf, 'char=>char')';
  fclose(fid);
  tok = regexp(text, [keys.(what) ':\s*(\d+)\s*kB'], 'tokens', 'once');
  if ~isempty(tok)
    bytes = 1024 * str2double(tok{1});
  end
end
