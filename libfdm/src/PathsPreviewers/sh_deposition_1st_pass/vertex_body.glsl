// Places one unit sphere or cylinder of a deposited bead and cuts it flat at
// the bead's bottom and top. A sphere at the first end carries (thickness, 0)
// and (top, 0), one at the second end (0, thickness) and (0, top); a cylinder
// interpolates both along its axis (its z runs from the second end at 0 to
// the first at 1).
uniform mat4 v_matrix;
uniform mat4 p_matrix;

flat out uint v_layer;
flat out uint v_type;
flat out uint v_extruder;
out float v_zcoord;
out vec4 v_color;

void main()
{
  vec4 world = a_mmatrix * vec4(mvf_vertex, 1.0);
  if (a_thickness.y == 0.0 && a_height.y == 0.0) {
    world.z = clamp(world.z, a_height.x - a_thickness.x, a_height.x);
  } else if (a_thickness.x == 0.0 && a_height.x == 0.0) {
    world.z = clamp(world.z, a_height.y - a_thickness.y, a_height.y);
  } else {
    float f = 1.0 - mvf_vertex.z;
    float h = a_height.x + (a_height.y - a_height.x) * f;
    float t = a_thickness.x + (a_thickness.y - a_thickness.x) * f;
    world.z = clamp(world.z, h - t, h);
  }
  vec4 camera = v_matrix * world;
  v_layer = a_layer;
  v_extruder = a_extruder;
  v_type = a_type;
  v_color = a_color;
  v_zcoord = camera.z;
  gl_Position = p_matrix * camera;
}
