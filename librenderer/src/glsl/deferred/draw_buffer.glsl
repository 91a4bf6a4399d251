#version 430 core
#extension GL_ARB_shader_image_load_store : enable
// The see-through picture: the evaluated colour image as it is (premultiplied
// colour, transmittance in alpha), for blending over the framebuffer.
in vec4 u_Pos;
uniform uint u_ResX;
uniform uint u_ResY;
uniform float u_ZNear;
uniform float u_ZFar;
uniform sampler2D u_3DP;
out vec4 o_PixColor;

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  vec2 uv = u_Pos.xy * 0.5 + 0.5;
  gl_FragDepth = 1.0;
  o_PixColor = texture(u_3DP, uv);
}
