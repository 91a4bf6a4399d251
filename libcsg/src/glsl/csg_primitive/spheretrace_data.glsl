
// ---- data function ----
uint computeData(uint facing, vec3 s)
{
  return dexelDataWord(dexelEyeNormal(normalize(normal(s))), uint(Id));
}
