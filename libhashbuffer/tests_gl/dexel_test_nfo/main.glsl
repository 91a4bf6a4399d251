// Per pixel: looks id 9 up in an empty list, adds (5, 50 + x) and
// (9, 90 + y), then looks 9 and 3 up again.
out vec4 o_Color;

void main()
{
  uvec2 pix = uvec2(gl_FragCoord.xy);
  uvec2 before = locatePrimitiveNfo(pix, 9u);
  insertPrimitiveNfo(pix, 5u, 50u + pix.x);
  insertPrimitiveNfo(pix, 9u, 90u + pix.y);
  uvec2 found = locatePrimitiveNfo(pix, 9u);
  uvec2 missing = locatePrimitiveNfo(pix, 3u);
  o_Color = vec4(float(before.x + before.y), float(found.y), float(missing.x + missing.y), found.x != 0u ? 1.0 : 0.0);
}
