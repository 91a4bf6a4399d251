// The declaration of a tunable parameter in a shader infiller's program, one
// line such as: uniform float ui_scale = 0.5; // Cell scale\nin mm
#pragma once

#include <string>

struct ShaderParameterLine
{
  std::string type;         // "bool", "int" or "float"
  std::string name;         // after "ui_"
  std::string default_text; // as written
  std::string description;  // the rest of the line after ";" and up to two slashes
};

// Whether the whole line declares a parameter, with the groups that the
// regular expression (ECMAScript grammar)
//   ^[[:space:]]*uniform[[:space:]]+(bool|int|float)[[:space:]]+ui_([[:alpha:]]+[_[:alnum:]]+)
//   [[:space:]]+=[[:space:]]+(true|false|-?[[:digit:]]+.?[[:digit:]]*)[[:space:]]*;
//   [[:space:]]*/?/?[[:space:]]*(.*)\r?$
// (one expression) gives, backtracking included; but in linear time and
// without recursion, so that no line is too long or too slow to read.
bool matchShaderParameterLine(const std::string &line, ShaderParameterLine &out);
