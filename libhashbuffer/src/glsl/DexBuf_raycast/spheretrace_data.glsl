// The data word of a point of the node's frame, with the normal of the code.
// Nothing from here on calls the two-argument built-in distance: the user's
// distance(vec3) hides it.
uint computeData(uint facing, vec3 point)
{
  return dexelDataWord(dexelEyeNormal(normalize(normal(point))), uint(u_PrimId));
}
