function [opts, positional] = mesh_volume_option(args)
% MESH_VOLUME_OPTION  Split the arguments of the sphere meshers into positional ones and the
%   option 'KeepVolume' (logical, default true).
%   [opts, positional] = hybmom.mesh_volume_option(args), args a cell of arguments: a trailing
%   pair 'KeepVolume', value is taken out; any other text argument is an error.
%
%   See also hybmom.dielectric_ball_mesh, hybmom.dielectric_gmsh_mesh, hybmom.hold_sphere_volume.
opts.KeepVolume = true;
positional = args;
if numel(args) >= 2 && ischar(args{end - 1})
  if ~strcmpi(args{end - 1}, 'KeepVolume')
    error('hybmom:mesh', 'unknown option ''%s'' (the meshers take ''KeepVolume'')', args{end - 1});
  end
  v = args{end};
  if ~(islogical(v) || isnumeric(v)) || ~isscalar(v)
    error('hybmom:mesh', 'KeepVolume must be true or false');
  end
  opts.KeepVolume = logical(v);
  positional = args(1:end - 2);
end
for i = 1:numel(positional)
  if ischar(positional{i})
    error('hybmom:mesh', 'unknown option ''%s'' (the meshers take ''KeepVolume'')', positional{i});
  end
end
end
