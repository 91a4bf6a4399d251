/*
 * Caches one GLSL expression per brush and turns the cache into a chain of conditional
 * assignments; update has to run before generateCode, which reads nothing but the cache.
 */
#include "CSGArrayEvaluationContext.h"

#include "CSGProcessingContext.h"

#include <set>

bool CSGArrayEvaluationContext::update(const CSGProcessingContext &context)
{
  bool changed = false;
  if (int(context.m_NumCSGIds) != m_NumCSGIds) {
    m_NumCSGIds = int(context.m_NumCSGIds);
    changed = true;
  }
  // A brush that left the scene is rebuilt too.
  std::set<int> keys(context.m_Brushes.begin(), context.m_Brushes.end());
  for (const auto &entry : m_Expressions) {
    keys.insert(entry.first);
  }
  for (int brush : keys) {
    const std::string expression = context.buildCSGExpression(brush);
    // A new brush gets an empty text here, so its first non-empty expression counts as a change.
    std::string &stored = m_Expressions[brush];
    if (stored != expression) {
      stored = expression;
      changed = true;
    }
  }
  return changed;
}

void CSGArrayEvaluationContext::generateCode(const CSGProcessingContext &)
{
  std::string code = "int val = empty;\n";
  // Later lines overwrite earlier ones: with brushes 2 and 5 both true, val becomes 5, then 2.
  for (auto it = m_Expressions.rbegin(); it != m_Expressions.rend(); ++it) {
    code += "val = (" + it->second + ") ? " + std::to_string(it->first) + " : val;\n";
  }
  code += "return val;\n";
  m_GeneratedCode = code;
}

void CSGArrayEvaluationContext::clear()
{
  m_Expressions.clear();
}
