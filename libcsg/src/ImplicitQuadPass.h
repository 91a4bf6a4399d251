// What the implicit primitives share when they draw their full-screen quad
// into a dexel buffer: the pass state and matrices before the node's own
// uniforms, and the domain (in model units) and quad projection after them.
#pragma once

#include "Cadmo/Geometry/AAB.h"

namespace implicitQuadPass {

// Hands the buffer's pass state over to 'program' (in use) and sets the
// inverse matrices, orientation, progressive flag and draw id of the pass.
template <class P, class B>
void begin(P &program, B &buffer, unsigned drawId, bool progressive)
{
  buffer.handOverPassState(program);
  const typename B::t_Matrix pv = buffer.getProjectionMatrix() * buffer.getViewMatrix();
  program.param("u_InvViewProj").set((pv * buffer.getModelMatrix() * buffer.getPrimitiveMatrix()).inverse());
  program.param("u_QuadInv").set(pv.inverse());
  program.param("u_FlipOrient").set(0u);
  program.param("u_Progressive").set(progressive);
  program.param("u_DrawId").set(drawId);
}

// Sets the domain the rays are clipped to and the projection of the unit quad
// onto the whole viewport.
template <class B, class P>
void setDomain(P &program, const Cadmo::Geometry::AAB<3, float> &domain)
{
  program.param("u_MinDomain").set(domain.mins);
  program.param("u_MaxDomain").set(domain.maxs);
  program.param("u_QuadProjection").set(typename B::t_Matrix(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
}

} // namespace implicitQuadPass
