#version 430 core
// Shading mode: turns the G-buffer of the first pass into a shaded image, with
// a normal from the depth differences to the right and upwards and an ambient
// occlusion term from the mean depth of the 21 x 21 pixels around. Final mode:
// copies the shaded image to the screen, dropping pixels without a track.
in vec2 v_uv;
uniform sampler2D u_gbuffer_zvalue;
uniform sampler2D u_gbuffer_color;
uniform vec2 u_gbuffer_size;
uniform vec2 u_screen_size;
uniform bool u_final_pass;
out vec4 out_color;

float decode(vec4 code)
{
  return (code.r / 256.0 + code.g / (256.0 * 256.0) + code.b / (256.0 * 256.0 * 256.0)) * 255.0;
}

void main()
{
  if (u_final_pass) {
    vec4 c = texture(u_gbuffer_color, v_uv);
    if (c.a == 0.0)
      discard;
    out_color = c;
    return;
  }
  vec4 code = texture(u_gbuffer_zvalue, v_uv);
  if (code.a == 0.0)
    discard;
  vec4 c = texture(u_gbuffer_color, v_uv);
  vec2 texel = vec2(1.0) / u_gbuffer_size;
  float z00 = decode(code);
  float z10 = decode(texture(u_gbuffer_zvalue, v_uv + vec2(texel.x, 0.0)));
  float z01 = decode(texture(u_gbuffer_zvalue, v_uv + vec2(0.0, texel.y)));
  const float attenuation = 0.1 / 2.0;
  vec3 p = vec3(attenuation / u_screen_size.x, 0.0, z10 - z00);
  vec3 q = vec3(0.0, attenuation / u_screen_size.y, z01 - z00);
  vec3 n = normalize(cross(p, q));

  float sum = 0.0;
  float count = 0.0;
  for (int dy = -10; dy <= 10; ++dy) {
    for (int dx = -10; dx <= 10; ++dx) {
      vec4 s = texture(u_gbuffer_zvalue, v_uv + vec2(float(dx), float(dy)) * texel);
      if (s.a != 0.0) {
        sum += decode(s);
        count += 1.0;
      }
    }
  }
  float ao = 1.0;
  float average = sum / count;
  if (average < z00) {
    ao = max(0.0, 1.0 - 1000.0 * (z00 - average));
    ao = 0.1 + 0.9 * ao;
  }
  out_color = vec4(ao * n.z * c.rgb, c.a);
}
