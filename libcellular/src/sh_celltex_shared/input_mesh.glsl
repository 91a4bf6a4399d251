// Input point of a fragment, mesh variant: the fragment's point on the mesh,
// interpolated in the centred unit frame, moved into the unit frame [0,1]^3.
in vec3 u_Pos;
bool inputPoint(out vec3 p)
{
  p = u_Pos + vec3(0.5);
  return true;
}
