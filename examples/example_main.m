% The main job: a perfectly conducting sphere solved with the moment method and compared with the
% exact series: bistatic RCS at ka = 1 for several meshes, a back-scatter sweep over ka = 0.2..3,
% and a map of the natural resonances in the complex ka plane. Plots go to out/.
function example_main()
  outdir = 'out';
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  warning('off', 'all');  % gnuplot toolkit notice
  t0 = tic;
  example_sphere_rcs(outdir, 1:4);
  fprintf('\n');
  example_backscatter(outdir);
  fprintf('\n');
  example_resonances(outdir);
  fprintf('\nplots: %s/sphere_rcs.png, sphere_backscatter.png, sphere_resonances.png (%.0f s)\n', ...
         outdir, toc(t0));
end
