// Input point of a fragment, point-buffer variant: pixel (x, y) of a t x t
// viewport reads point x + y * t (three floats) of the bound buffer and maps
// it from the box frame into the unit frame [0,1]^3. Pixels past the last
// point have none.
layout(r32f, binding = 3) uniform readonly imageBuffer u_InputFragments;
uniform mat4 u_InputFragmentsTrsf;
uniform int u_NumInputFragments;
uniform int u_InputFragmentsRes;
bool inputPoint(out vec3 p)
{
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  int index = pixel.x + pixel.y * u_InputFragmentsRes;
  if (index >= u_NumInputFragments) {
    p = vec3(0.0);
    return false;
  }
  vec3 q = vec3(imageLoad(u_InputFragments, 3 * index).r, imageLoad(u_InputFragments, 3 * index + 1).r,
                imageLoad(u_InputFragments, 3 * index + 2).r);
  p = (u_InputFragmentsTrsf * vec4(q, 1.0)).xyz + vec3(0.5);
  return true;
}
