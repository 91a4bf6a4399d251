// ArrayCSGProcessor: the CSG processor of the dexel-list path. After the
// primitives were drawn into the per-pixel lists, it evaluates the scene's CSG
// expression pixel by pixel with one of three variants of the evaluation
// program (opaque: first solid surface; transparent: solid intervals
// composited front to back; box: per-pixel extent of the solid) into the
// colour target m_FrontTarget, and measures the tight box of the evaluated
// solid. Scene units are millimetres. Needs a current OpenGL context; one
// thread.
#pragma once

#include "CSGArrayEvaluationContext.h"
#include "DexBufBoxReduceProgram.h"
#include "DexBufRenderProgram.h"
#include "DexelCSGProcessor.h"

#include <memory>

class ArrayCSGProcessor : public DexelCSGProcessor
{
public:
  typedef AutoBindShader::Shader<AutoBindShader::DexBuf_boxreduce_precompiled> BoxReduceProgram;
  typedef Cadmo::Geometry::AAB<3, float> Box;

  // With a new, empty processing context.
  ArrayCSGProcessor();
  // Takes the context (the argument is left empty). No program is compiled
  // before init.
  explicit ArrayCSGProcessor(std::unique_ptr<CSGProcessingContext> &context);
  ~ArrayCSGProcessor() override;

  // The tight box of the evaluated scene in world units, measured at
  // resolution x resolution (halved while the lists overflow; below 256 the
  // box of the primitives is returned). Leaves a square orthographic view
  // around the box. The opacity is restored on every way out.
  Box process(int resolution) override;
  // Draws the primitives into the lists and, when they were cleared or drawn,
  // evaluates them into m_FrontTarget (opaque variant at opacity 1, else the
  // transparent one). False when the lists cannot hold the scene.
  bool renderView(bool progressive) override;
  int bindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  int unbindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  // Rebuilds the three variants when the number of CSG ids or an expression
  // changed: true when nothing was rebuilt. A variant that fails to compile
  // keeps its previous program; the expression cache is then emptied (the
  // next prepare retries) and the exception reaches the caller.
  bool rebuildRenderProgram() override;
  void resetEvaluation() override;

  // The lists, then the three variants with N 32 and the reduction program.
  void init(const int resolution[2], uint32_t numRecords) override;
  void releaseProgram() override;

  // What the last reduction did: passes drawn and entries read back.
  struct ReductionStats
  {
    int passes = 0;
    int entriesRead = 0;
  };
  const ReductionStats &lastReduction() const { return m_LastReduction; }

  std::unique_ptr<CSGArrayEvaluationContext> m_EvaluationContext;
  std::unique_ptr<RenderProgram> m_RenderOpaque;
  std::unique_ptr<RenderProgram> m_RenderTransparent;
  std::unique_ptr<RenderProgram> m_RenderBox;
  std::unique_ptr<BoxReduceProgram> m_BoxReduce;

protected:
  // The box of the evaluated solid from the lists at the current resolution,
  // under the current orthographic projection. The hooks found on entry are
  // back in place on every way out.
  Box calculateTightBoxMM();
  // The evaluation pass over the lists into m_FrontTarget.
  void evaluate();

private:
  struct OwnedContext
  {
  };
  ArrayCSGProcessor(std::unique_ptr<CSGProcessingContext> &&context, OwnedContext);
  void createMembers();

  ReductionStats m_LastReduction;
};
