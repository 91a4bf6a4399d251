// The default normal: the negated forward-difference gradient of the
// distance (computeData normalises it).
vec3 normal(vec3 p)
{
  float eps = 0.001;
  float d = distance(p);
  return (1.0 / eps) *
         vec3(d - distance(p + vec3(eps, 0.0, 0.0)), d - distance(p + vec3(0.0, eps, 0.0)),
              d - distance(p + vec3(0.0, 0.0, eps)));
}
