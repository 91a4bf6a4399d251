
out vec4 o_PixColor;

// Empties both lists of the pixel; pixel (0, 0) also clears the interrupt
// word. Records are left as they are.
void main()
{
  o_PixColor = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  uvec2 ij = uvec2(gl_FragCoord.xy);
  imageStore(u_Records, int(ij.x + ij.y * V), uvec4(0u));
  imageStore(u_Records, int(V * V + ij.x + ij.y * V), uvec4(0u));
  if (ij.x == 0u && ij.y == 0u) {
    imageStore(u_Interrupted, 0, uvec4(0u));
  }
}
