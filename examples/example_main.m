% The main job: a perfectly conducting sphere solved with the moment method and compared with the
% exact series: bistatic RCS at ka = 1 for several meshes, a back-scatter sweep over ka = 0.2..3,
% and a map of the natural resonances in the complex ka plane. Plots go to out/. With HYBMOM_QUICK set
% (quick_form) every stage runs on the small meshes only.
function example_main()
  outdir = 'out';
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  t0 = tic;
  if quick_form()
    fprintf('quick form (HYBMOM_QUICK): small meshes, coarse sweeps\n\n');
    example_sphere_rcs(outdir, 1:2, 2);
  else
    example_sphere_rcs(outdir, 1:4);
  end
  fprintf('\n');
  example_backscatter(outdir);
  fprintf('\n');
  example_resonances(outdir);
  fprintf('\nplots: %s/sphere_rcs.png, sphere_backscatter.png, sphere_resonances.png (%.0f s)\n', ...
         outdir, toc(t0));
end
