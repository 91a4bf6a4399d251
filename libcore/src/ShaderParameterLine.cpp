// Parameter declarations of shader infillers, read the way their regular
// expression reads them.
#include "ShaderParameterLine.h"

#include "Cadmo/CppHelpers/TextChars.h"

namespace {

using Cadmo::CppHelpers::isDigit;
using Cadmo::CppHelpers::isSpace;
using Cadmo::CppHelpers::startsWith;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

size_t skipSpaces(const std::string &s, size_t i)
{
  while (i < s.size() && isSpace(s[i])) {
    ++i;
  }
  return i;
}

size_t skipDigits(const std::string &s, size_t i)
{
  while (i < s.size() && isDigit(s[i])) {
    ++i;
  }
  return i;
}

// "[[:space:]]*/?/?[[:space:]]*(.*)\r?$" from 'i': the description, or false
// when a line end other than a last "\r" is left for "(.*)".
bool readTail(const std::string &s, size_t i, std::string &description)
{
  i = skipSpaces(s, i);
  for (int k = 0; k < 2 && i < s.size() && s[i] == '/'; ++k) {
    ++i;
  }
  i = skipSpaces(s, i);
  size_t end = s.size();
  if (end > i && s[end - 1] == '\r') {
    --end;
  }
  for (size_t k = i; k < end; ++k) {
    if (isLineEnd(s[k])) {
      return false;
    }
  }
  description = s.substr(i, end - i);
  return true;
}

// "[[:space:]]*;" and the tail from 'r'.
bool readEnd(const std::string &s, size_t r, std::string &description)
{
  const size_t semicolon = skipSpaces(s, r);
  return semicolon < s.size() && s[semicolon] == ';' && readTail(s, semicolon + 1, description);
}

} // namespace

bool matchShaderParameterLine(const std::string &s, ShaderParameterLine &out)
{
  size_t i = skipSpaces(s, 0);
  if (!startsWith(s, i, "uniform")) {
    return false;
  }
  i += 7;
  size_t j = skipSpaces(s, i);
  if (j == i) {
    return false;
  }
  i = j;
  std::string type;
  for (const char *t : {"bool", "int", "float"}) {
    if (startsWith(s, i, t)) {
      type = t;
      break;
    }
  }
  if (type.empty()) {
    return false;
  }
  i += type.size();
  j = skipSpaces(s, i);
  if (j == i || !startsWith(s, j, "ui_")) {
    return false;
  }
  // The name: a letter, then at least one letter, digit or underscore; the
  // run of them must end at a blank.
  const size_t nameBegin = j + 3;
  size_t nameEnd = nameBegin;
  while (nameEnd < s.size() && (isAlpha(s[nameEnd]) || isDigit(s[nameEnd]) || s[nameEnd] == '_')) {
    ++nameEnd;
  }
  if (nameEnd - nameBegin < 2 || !isAlpha(s[nameBegin])) {
    return false;
  }
  i = skipSpaces(s, nameEnd);
  if (i == nameEnd || i >= s.size() || s[i] != '=') {
    return false;
  }
  ++i;
  const size_t valueBegin = skipSpaces(s, i);
  if (valueBegin == i) {
    return false;
  }
  std::string description;
  size_t valueEnd = std::string::npos;
  for (const char *word : {"true", "false"}) {
    if (valueEnd == std::string::npos && startsWith(s, valueBegin, word)) {
      const size_t end = valueBegin + std::char_traits<char>::length(word);
      if (readEnd(s, end, description)) {
        valueEnd = end;
      }
    }
  }
  if (valueEnd == std::string::npos) {
    // "-?[[:digit:]]+.?[[:digit:]]*" followed by "[[:space:]]*;": a shorter
    // digit run leaves a digit where the blanks or ";" must follow, so only
    // two ends can match, tried in the expression's order: the run with any
    // one character and a second run after it, then the run alone.
    size_t p = valueBegin;
    if (p < s.size() && s[p] == '-') {
      ++p;
    }
    const size_t run = skipDigits(s, p);
    if (run == p) {
      return false;
    }
    if (run < s.size() && !isLineEnd(s[run])) {
      const size_t second = skipDigits(s, run + 1);
      if (readEnd(s, second, description)) {
        valueEnd = second;
      }
    }
    if (valueEnd == std::string::npos && readEnd(s, run, description)) {
      valueEnd = run;
    }
  }
  if (valueEnd == std::string::npos) {
    return false;
  }
  out.type = type;
  out.name = s.substr(nameBegin, nameEnd - nameBegin);
  out.default_text = s.substr(valueBegin, valueEnd - valueBegin);
  out.description = description;
  return true;
}
