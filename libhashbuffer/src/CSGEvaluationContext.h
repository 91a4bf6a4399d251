// CSGEvaluationContext: what an evaluation program needs of a scene's CSG
// structure: notices when it changed and writes the GLSL code that decides
// which brush a depth interval belongs to.
#pragma once

class CSGProcessingContext;

class CSGEvaluationContext
{
public:
  virtual ~CSGEvaluationContext() = default;
  // True when the evaluation code must be regenerated.
  virtual bool update(const CSGProcessingContext &context) = 0;
  // Rebuilds the code text.
  virtual void generateCode(const CSGProcessingContext &context) = 0;
  // Forgets the cached expressions.
  virtual void clear() = 0;
};
