// CSGArrayEvaluationContext: keeps the GLSL boolean expression of every brush
// over the counter array Id of the per-pixel evaluation program (one counter
// per CSG id) and writes the code that returns the smallest brush whose
// expression holds, or empty (256).
#pragma once

#include "CSGEvaluationContext.h"

#include <map>
#include <string>

class CSGArrayEvaluationContext : public CSGEvaluationContext
{
public:
  // Compares the number of CSG ids and the expression of every brush of the
  // scene, and of every brush seen since the last clear, with the stored ones.
  bool update(const CSGProcessingContext &context) override;
  // One line per stored brush, the highest index first; the context is not
  // consulted.
  void generateCode(const CSGProcessingContext &context) override;
  // Empties the expressions; the count and the code stay.
  void clear() override;

  int numCSGIds() const { return m_NumCSGIds; }

  int m_NumCSGIds = 0;
  std::map<int, std::string> m_Expressions;
  std::string m_GeneratedCode;
};
