
void main()
{
  o_PixColor = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  uvec2 ij = fragmentCoord();
  uint depth, facing, data;
  FORALL_FRAGMENTS(ij, depth, facing, data)
    float viewZ;
    uint f;
    fragment((depth << 1) | facing, viewZ, f);
    aBuffer_processFragment(viewZ, f);
  FORALL_FRAGMENTS_END
  aBuffer_postProcess();
}
