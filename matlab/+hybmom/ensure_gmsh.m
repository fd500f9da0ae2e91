function ensure_gmsh(caller)
% ENSURE_GMSH  Installs the Debian package gmsh when the gmsh program is missing.
%   hybmom.ensure_gmsh(caller) returns at once when gmsh is on the path; otherwise it installs the
%   package with apt-get (through sudo when not root) and fails with a message naming caller when
%   that does not work.
%
%   See also hybmom.almond_mesh, hybmom.dielectric_gmsh_mesh.
if system('command -v gmsh > /dev/null 2>&1') == 0, return; end
disp('gmsh is missing: installing the Debian package gmsh');
prefix = '';
if system('[ "$(id -u)" -ne 0 ]') == 0, prefix = 'sudo '; end
status = system([prefix 'apt-get install -y -qq --no-install-recommends gmsh > /dev/null']);
if status ~= 0
  status = system([prefix 'apt-get update -qq > /dev/null && ' prefix ...
                   'apt-get install -y -qq --no-install-recommends gmsh > /dev/null']);
end
if status ~= 0, error('%s: could not install gmsh', caller); end
end
