// Clears the first u_TableSize cells of an R32I table: pixel (x, y) of a
// u_Width wide viewport clears cell x + y * u_Width.
layout(r32i, binding = 0) uniform writeonly iimageBuffer u_Table;
uniform int u_TableSize;
uniform int u_Width;
layout(location = 0) out vec4 o_Color;
void main()
{
  o_Color = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  int id = pixel.x + pixel.y * u_Width;
  if (id < u_TableSize) {
    imageStore(u_Table, id, ivec4(0));
  }
}
