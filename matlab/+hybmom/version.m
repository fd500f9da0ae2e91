function v = version()
% VERSION  The version of hybmom (the modules, the toolkit and the package).
%   v = hybmom.version() returns the version as a character row, e.g. '0.1.0'. It is the
%   project version of CMakeLists.txt, which the help of every module and the Octave package's
%   DESCRIPTION report too (the test octave_test_module_help checks that they agree).
%
%   See also hybmat.
v = '0.1.0';
end
