struct Plane
{
  vec3 normal;
  float d;      // the plane's origin is normal * d
};
#define PlanesBuf(b) layout(std430, binding = b) buffer Planes { Plane planes[]; }

struct Layer
{
  vec2 textureTranslation;
  float rotationAngle;
  float padding;
};
#define LayersBuf(b) layout(std430, binding = b) buffer Layers { Layer layers[]; }

vec2 ProjectOntoPlane(vec3 point, Plane plane)
{
  vec3 u = GetOrthogonalVector(plane.normal);
  vec3 w = cross(plane.normal, u);
  vec3 d = point - plane.normal * plane.d;
  return vec2(dot(u, d), dot(w, d));
}

// Exemplar texture coordinate of a point for a (plane, layer) choice.
vec2 ProjectToPlaneLayer(vec3 point, Plane plane, Layer layer, vec2 textureScale)
{
  return Rotate2D(ProjectOntoPlane(point, plane), layer.rotationAngle) / textureScale + layer.textureTranslation;
}
