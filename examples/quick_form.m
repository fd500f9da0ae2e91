% q = quick_form(): true when the environment variable HYBMOM_QUICK is set to anything but '' or
% '0' (scripts/run-example.sh --quick sets it; example_resonances reads the same variable). The
% quick form of the main job keeps every stage and every plot but uses the small meshes and a
% coarse map, so that CI can run it in well under a minute.
function q = quick_form()
  value = getenv('HYBMOM_QUICK');
  q = ~isempty(value) && ~strcmp(value, '0');
end
