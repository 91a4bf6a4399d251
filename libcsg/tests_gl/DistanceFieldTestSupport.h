// Helpers of the distance-field and mesher tests: the distance-field
// context made and released around a test body, and a child's error lines.
#pragma once

#include "CsgDexelTestSupport.h"
#include "DistanceFieldContext.h"
#include "SceneLanguageEngine.h"

#include <algorithm>
#include <string>

namespace distanceFieldTest {

// The distance-field context for the life of the object, serving the scene
// language as the application's does.
struct ContextScope
{
  ContextScope()
  {
    initDistanceFieldContext();
    installSceneLanguageEngine();
  }
  ~ContextScope()
  {
    removeSceneLanguageEngine();
    shutdownDistanceFieldContext();
  }
};

// True when one line of 'text' equals 'line'.
inline bool hasLine(const std::string &text, const std::string &line)
{
  const std::vector<std::string> lines = glTest::splitLines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace distanceFieldTest
