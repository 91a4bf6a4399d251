
// ---- gradient normal (the distance code defines none) ----
vec3 normal(vec3 p)
{
  float d = distance(p);
  float dX = distance(p + vec3(0.001, 0.0, 0.0));
  float dY = distance(p + vec3(0.0, 0.001, 0.0));
  float dZ = distance(p + vec3(0.0, 0.0, 0.001));
  return vec3(d - dX, d - dY, d - dZ) / 0.001;
}
