// DexelBuffer::handOverPassState: an implicit primitive's program takes over
// the state of the open insertion pass (table, matrices, clip planes,
// identifiers) from the insertion program, read back with glGetUniform.
#include "DexelBuffer.h"

#include "glimt/glimt.h"

namespace {

// Copies uniform values from one program to the other and leaves 'target' bound for the caller's
// draw. Image bindings belong to the context, not to a program, so the tables stay bound and only
// their unit numbers are copied.
template <class P>
void handOver(Cadmo::GLHelpers::GLShader &stax, P &target)
{
  const GLuint from = stax.glId();
  auto loc = [&](const char *name) { return glGetUniformLocation(from, name); };
  // A uniform the program does not have, or that was optimised away, has location -1 and reads as
  // 0.
  auto readUint = [&](const char *name) {
    GLuint v = 0;
    const GLint l = loc(name);
    if (l >= 0)
      glGetUniformuiv(from, l, &v);
    return v;
  };
  auto readInt = [&](const char *name, bool &found) {
    GLint v = 0;
    const GLint l = loc(name);
    found = l >= 0;
    if (found)
      glGetUniformiv(from, l, &v);
    return v;
  };
  // Leaves 'out' untouched when the uniform is absent. Otherwise OpenGL writes the uniform's full
  // size, so 'out' needs 16 floats for a matrix and 4 for a clip plane.
  auto readFloats = [&](const char *name, float *out, bool &found) {
    const GLint l = loc(name);
    found = l >= 0;
    if (found)
      glGetUniformfv(from, l, out);
  };

  // Only a scratch argument: values read with it are passed on even when absent, then as zeros.
  // LightPos, Id and Brush have flags of their own.
  bool found = false;
  const GLuint v = readUint("V");
  const GLuint maxFragments = readUint("u_MaxFragments");
  const GLint records = readInt("u_Records", found);
  const GLint interrupted = readInt("u_Interrupted", found);
  const GLuint flip = readUint("u_FlipOrient");
  float zNear = 0.0f, zFar = 0.0f;
  readFloats("u_ZNear", &zNear, found);
  readFloats("u_ZFar", &zFar, found);
  float model[16] = {}, view[16] = {}, projection[16] = {};
  readFloats("u_Model", model, found);
  readFloats("u_View", view, found);
  readFloats("u_Projection", projection, found);
  float clip[4][4] = {};
  const char *clipNames[4] = {"u_Clip0", "u_Clip1", "u_Clip2", "u_Clip3"};
  for (int i = 0; i < 4; ++i) {
    readFloats(clipNames[i], clip[i], found);
  }
  float light[3] = {0.0f, 0.0f, 1.0f};
  bool hasLight = false, hasId = false, hasBrush = false;
  readFloats("LightPos", light, hasLight);
  const GLint id = readInt("Id", hasId);
  const GLint brush = readInt("Brush", hasBrush);

  stax.end();
  // Must precede the param calls, as glUniform writes to the program in use.
  target.begin();
  target.param("V").set(unsigned(v));
  target.param("u_MaxFragments").set(unsigned(maxFragments));
  target.param("u_Records").set(int(records));
  target.param("u_Interrupted").set(int(interrupted));
  target.param("u_FlipOrient").set(unsigned(flip));
  target.param("u_ZNear").set(zNear);
  target.param("u_ZFar").set(zFar);
  // As read: column-major, no transposition.
  auto setMatrix = [&](const char *name, const float *m) {
    // Uploaded raw because t_Matrix is row-major: going through it would swap rows and columns. In
    // these arrays a translation sits in elements 12 to 14.
    const int l = target.param(name).location();
    if (l >= 0)
      glUniformMatrix4fv(l, 1, GL_FALSE, m);
  };
  setMatrix("u_Model", model);
  setMatrix("u_View", view);
  setMatrix("u_Projection", projection);
  for (int i = 0; i < 4; ++i) {
    target.param(clipNames[i]).set(Cadmo::Math::v4f(clip[i][0], clip[i][1], clip[i][2], clip[i][3]));
  }
  // An optional value the insertion program lacks is not written, so 'target' keeps its own.
  if (hasLight)
    target.param("LightPos").set(Cadmo::Math::v3f(light[0], light[1], light[2]));
  if (hasId)
    target.param("Id").set(int(id));
  if (hasBrush)
    target.param("Brush").set(int(brush));
}

} // namespace

// Set the primitive's Id before this call, since it is read from the insertion program here. That
// program is unbound afterwards and must be begun again before anything else is drawn with it.
void DexelBuffer::handOverPassState(
  AutoBindShader::Shader<AutoBindShader::csg_primitive_renderRayMarchIntoDexels> &program)
{
  handOver(staxelizerProgram(), program);
}

void DexelBuffer::handOverPassState(
  AutoBindShader::Shader<AutoBindShader::csg_primitive_renderSphereTraceIntoDexels> &program)
{
  handOver(staxelizerProgram(), program);
}
