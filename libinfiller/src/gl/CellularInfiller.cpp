#include "gl/CellularInfiller.h"

#include "Cadmo/Errors/Assert.h"

CellularInfiller::~CellularInfiller() = default;

void CellularInfiller::setupContext_preCompile(CellularInfillerContext & /*context*/, int /*brush*/) {}

void CellularInfiller::setupContext_preShader(CellularInfillerContext & /*context*/, int /*brush*/) {}

void CellularInfiller::setNumSlices(int numSlices)
{
  m_NumSlices = numSlices;
}

void CellularInfiller::setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f & /*size*/,
                                     const Cadmo::Math::v3f & /*tightCorner*/, const Cadmo::Math::v3f & /*tightSize*/,
                                     const Cadmo::Math::v3f & /*contoursCorner*/,
                                     const Cadmo::Math::v3f & /*contoursSize*/)
{
  m_Corner = Cadmo::Math::v2f(processingCorner[0], processingCorner[1]);
}

void CellularInfiller::prepareInfill(int brush)
{
  // Stored first, so that a build that fails leaves a context to release.
  m_Context = std::make_unique<CellularInfillerContext>();
  setupContext_preCompile(*m_Context, brush);
  m_Context->buildProgram();
  setupContext_preShader(*m_Context, brush);
  m_Context->buildQuad();
}

void CellularInfiller::releaseContext(int /*brush*/)
{
  CADMO_ASSERT(m_Context != NULL);
  m_Context.reset();
}

void CellularInfiller::prepareLayer(unsigned /*slice*/, const int32_t * /*contoursRect*/, float /*z*/,
                                    double /*thickness*/, int /*brush*/)
{
}
