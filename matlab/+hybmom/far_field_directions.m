function [rhat, that, phat] = far_field_directions(theta, phi)
% FAR_FIELD_DIRECTIONS  Unit vectors r, theta and phi of far-field directions.
%   [rhat, that, phat] = hybmom.far_field_directions(theta, phi): the unit vectors r, theta and phi (3 x n)
%   of the directions (theta, phi) in radians, given as vectors of equal length or a scalar with a
%   vector (n the longer length): theta the polar angle from +z, phi the azimuth from +x, the one
%   convention of the toolkit (rhat = [sin theta cos phi; sin theta sin phi; cos theta]).
%
%   See also hybmom.far_field, hybmom.dielectric_far_field.
  n = max(numel(theta), numel(phi));
  theta = theta(:)' .* ones(1, n);
  phi = phi(:)' .* ones(1, n);
  rhat = [sin(theta) .* cos(phi); sin(theta) .* sin(phi); cos(theta)];
  that = [cos(theta) .* cos(phi); cos(theta) .* sin(phi); -sin(theta)];
  phat = [-sin(phi); cos(phi); zeros(1, n)];
end
