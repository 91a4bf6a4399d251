// ---- list walking ----------------------------------------------------------
in vec4 u_Pos;
out vec4 o_PixColor;

// The table pixel of this invocation.
uvec2 fragmentCoord()
{
  return uvec2(gl_FragCoord.xy);
}

// Splits record word 1 into the view z (1 - depth / 2^24, 0 nearest) and
// the facing.
void fragment(uint word1, out float viewZ, out uint facing)
{
  viewZ = 1.0 - float(word1 >> 1) / float(MAX_DEPTH);
  facing = word1 & 1u;
}
