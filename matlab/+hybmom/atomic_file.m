function fid = atomic_file(action, file, caller, fid)
% ATOMIC_FILE  Writes a file under a temporary name and renames it when complete.
%   fid = hybmom.atomic_file('open', file, caller) opens file.part for writing;
%   hybmom.atomic_file('close', file, caller, fid) closes it and renames it to file, so that a
%   reader never sees half a file. Errors name the caller and the file.
%
%   See also hybmom.write_vtu, hybmom.write_pos, hybmom.sweep_csv.
tmp = [file '.part'];
switch action
  case 'open'
    fid = fopen(tmp, 'w');
    if fid < 0
      error('%s: cannot write %s', caller, tmp);
    end
  case 'close'
    fclose(fid);
    [ok, msg] = movefile(tmp, file, 'f');
    if ~ok
      error('%s: cannot rename %s to %s: %s', caller, tmp, file, msg);
    end
end
end
