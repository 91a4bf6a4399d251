// Writes the G-buffer of the deposition preview: target 0 the distance in
// front of the camera, normalised to [near, far] and coded on three bytes,
// target 1 the colour and opacity, target 2 the extruder and the type index.
// nTypes, the number of path types, is defined by the preview before this.
uniform float u_ZNear;
uniform float u_ZFar;
uniform float u_Alpha;
uniform int u_FirstLayer;
uniform int u_LastLayer;
uniform int u_TypesShowStatus[nTypes];

void main()
{
  if (int(v_layer) < u_FirstLayer || int(v_layer) > u_LastLayer)
    discard;
  if (v_type >= uint(nTypes) || u_TypesShowStatus[v_type] == 0)
    discard;
  float alpha = int(v_layer) == u_LastLayer ? 1.0 : u_Alpha;
  float z = (-v_zcoord - u_ZNear) / (u_ZFar - u_ZNear);
  // Out of the frustum the code saturates instead of wrapping around.
  z = clamp(z, 0.0, 1.0 - 1.0 / 16777216.0);
  float z_h = floor(z * 256.0);
  float z_m = floor(z * 256.0 * 256.0 - z_h * 256.0);
  float z_l = floor(z * 256.0 * 256.0 * 256.0 - z_h * 256.0 * 256.0 - z_m * 256.0);
  gbuffer[0] = vec4(vec3(z_h, z_m, z_l) / 255.0, 1.0);
  gbuffer[1] = vec4(v_color.rgb, alpha);
  gbuffer[2] = vec4(float(v_extruder) / 255.0, float(v_type) / 255.0, 0.0, 1.0);
}
