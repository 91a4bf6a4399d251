#include "LuaArgumentErrors.h"

#include <vector>

namespace {

std::string trimmed(const std::string &text)
{
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The scene language's name of one native parameter type; empty for the Lua
// state, which no script passes.
std::string sceneType(std::string type)
{
  type = trimmed(type);
  // A type the binding converts by a converter of its own, named by its
  // native name: the numbers, texts and truth values among them.
  for (const char *lead : {"custom [", "unnamed ["}) {
    const std::string l(lead);
    if (type.rfind(l, 0) == 0 && type.back() == ']') {
      const std::string inner = type.substr(l.size(), type.size() - l.size() - 1);
      if (inner.find("basic_string") != std::string::npos) {
        return "string";
      }
      const std::string scene = sceneType(inner);
      return scene == "number" || scene == "string" || scene == "boolean" || scene == "table" ? scene : "value";
    }
  }
  bool pointer = false;
  for (bool changed = true; changed;) {
    changed = false;
    for (const char *suffix : {"*", "&", " const", "const"}) {
      const std::string s(suffix);
      if (type.size() >= s.size() && type.compare(type.size() - s.size(), s.size(), s) == 0) {
        pointer = pointer || s == "*";
        type = trimmed(type.substr(0, type.size() - s.size()));
        changed = true;
      }
    }
  }
  if (type.rfind("unsigned ", 0) == 0) {
    type = type.substr(9);
  }
  if (type == "lua_State") {
    return std::string();
  }
  if (type == "char") {
    return pointer ? "string" : "number";
  }
  if (type == "float" || type == "double" || type == "int" || type == "long" || type == "short") {
    return "number";
  }
  if (type == "bool") {
    return "boolean";
  }
  if (type == "std::string") {
    return "string";
  }
  if (type == "table") {
    return "table";
  }
  if (type.empty() || type.find("::") != std::string::npos || type.find('[') != std::string::npos ||
      type.find(' ') != std::string::npos) {
    // luabind::object and luabind::argument take any Lua value; so do types
    // with converters of their own ("custom [...]").
    return "value";
  }
  return type; // a class of the scene language: Vector, Shape, Tex3d, ...
}

struct Form
{
  std::string name;
  std::string arguments;
};

// "<result> <name>(<type>,<type>...)" as the binding formats a signature.
bool parseSignature(const std::string &line, Form &form)
{
  const size_t open = line.find('(');
  if (open == std::string::npos || line.empty() || line.back() != ')') {
    return false;
  }
  const std::string head = trimmed(line.substr(0, open));
  const size_t space = head.rfind(' ');
  form.name = space == std::string::npos ? head : head.substr(space + 1);
  const std::string inside = line.substr(open + 1, line.size() - open - 2);
  std::vector<std::string> types;
  size_t start = 0;
  while (start <= inside.size()) {
    const size_t comma = inside.find(',', start);
    const std::string part = inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!trimmed(part).empty() && trimmed(part) != "void") {
      types.push_back(part);
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  // A constructor's first argument is the object being made.
  if (form.name == "__init") {
    form.name = "constructor";
    if (!types.empty()) {
      types.erase(types.begin());
    }
  }
  form.arguments.clear();
  for (const std::string &type : types) {
    const std::string scene = sceneType(type);
    if (scene.empty()) {
      continue;
    }
    if (!form.arguments.empty()) {
      form.arguments += ", ";
    }
    form.arguments += scene;
  }
  return !form.name.empty();
}

} // namespace

std::string describeArgumentError(const std::string &message)
{
  struct Head
  {
    const char *binding;
    const char *lead;
  };
  const Head heads[] = {{"No matching overload found, candidates:\n", "No matching overload found for "},
                        {"Ambiguous, candidates:\n", "Ambiguous call of "}};
  for (const Head &head : heads) {
    const size_t at = message.find(head.binding);
    if (at == std::string::npos) {
      continue;
    }
    // The signatures run to the end of the message, one a line (the last
    // line of an ambiguous call may count the forms not shown).
    std::vector<std::string> lines;
    size_t start = at + std::string(head.binding).size();
    while (start <= message.size()) {
      const size_t end = message.find('\n', start);
      lines.push_back(message.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
    std::string name;
    std::string forms;
    for (const std::string &line : lines) {
      Form form;
      if (parseSignature(line, form)) {
        if (name.empty()) {
          name = form.name;
        }
        forms += "\n  " + form.name + "(" + form.arguments + ")";
      } else if (!line.empty()) {
        forms += "\n  " + line;
      }
    }
    if (name.empty()) {
      return message;
    }
    return message.substr(0, at) + head.lead + name + "; it takes:" + forms;
  }
  return message;
}
