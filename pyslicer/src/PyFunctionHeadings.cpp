/*
 * Replaces a module's pybind11 functions, and the static methods of its classes, by plain C
 * functions that pass their arguments on and carry a docstring headed by a signature Python can
 * parse. headFunctionsBySignature walks the module, forwarding fills the next slot of a fixed
 * table for each function found, and textSignature derives the heading from the docstring's first
 * line. Slots are handed out in order and not given back, so repeated runs share the same table.
 */
#include "PyFunctionHeadings.h"

#include <array>
#include <cctype>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace PyBindings {

namespace {

// One function of the module and what calls it. The definitions live as long
// as the process (the module is never unloaded), as Python requires.
struct Forward
{
  PyMethodDef def{};
  PyObject *original = nullptr; // kept for the process's life
  std::string name;
  std::string doc;
};

constexpr size_t k_Forwards = 64;
// A fixed array, since Python keeps the address of def, and def points into name and doc: a slot
// must neither move nor have its strings changed once its function exists.
std::array<Forward, k_Forwards> g_Forwards;
size_t g_Used = 0;

// The slot number is a template argument because the call itself does not tell which slot it is
// for: self is only the module or null. A null result goes back with the original's Python error
// still set.
template <size_t I> PyObject *forward(PyObject *, PyObject *args, PyObject *kwargs)
{
  return PyObject_Call(g_Forwards[I].original, args, kwargs);
}

template <size_t... I> constexpr std::array<PyCFunction, sizeof...(I)> forwards(std::index_sequence<I...>)
{
  // forward takes three arguments and PyCFunction two; METH_KEYWORDS in the definition makes
  // Python call it with three.
  return {reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&forward<I>))...};
}

const std::array<PyCFunction, k_Forwards> g_Calls = forwards(std::make_index_sequence<k_Forwards>());

// A pybind11 function: a built-in whose self is its function record (neither
// a module nor none).
bool recordFunction(PyObject *object)
{
  if (!PyCFunction_Check(object)) {
    return false;
  }
  PyObject *self = PyCFunction_GET_SELF(object);
  // This also passes over the functions made by forwarding, whose self is the module or null, so a
  // second run does not wrap them again.
  return self != nullptr && !PyModule_Check(self);
}

// The function that calls 'original', with self (the module, or none for a
// static method).
py::object forwarding(PyObject *original, PyObject *self, const py::handle &moduleName)
{
  if (g_Used == k_Forwards) {
    throw std::length_error("[help] more functions than the headings hold");
  }
  Forward &f = g_Forwards[g_Used];
  f.original = original;
  Py_INCREF(original);
  f.name = py::cast<std::string>(py::handle(original).attr("__name__"));
  const py::object docObject = py::handle(original).attr("__doc__");
  const std::string doc = docObject.is_none() ? std::string() : py::cast<std::string>(docObject);
  const std::string first = doc.substr(0, doc.find('\n'));
  // "name(signature)\n--\n\n" before the text: Python's own form, read by
  // help() and inspect.signature.
  const std::optional<std::string> signature = textSignature(first, f.name);
  f.doc = signature ? f.name + *signature + "\n--\n\n" + doc : doc;
  f.def.ml_name = f.name.c_str();
  f.def.ml_meth = g_Calls[g_Used];
  f.def.ml_flags = METH_VARARGS | METH_KEYWORDS;
  f.def.ml_doc = f.doc.c_str();
  // Counted before the function is made: if that fails, the slot stays taken.
  ++g_Used;
  PyObject *function = PyCFunction_NewEx(&f.def, self, moduleName.ptr());
  if (function == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(function);
}

// The arguments of a signature's parentheses, split at the commas outside
// brackets and quotes.
std::vector<std::string> splitArguments(const std::string &text)
{
  std::vector<std::string> parts;
  std::string current;
  // "a: Tuple[int, str], b: str = ','" gives two parts, the second with its leading space, which
  // the caller trims.
  int depth = 0;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(' || c == '{') {
      ++depth;
    } else if (c == ']' || c == ')' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  // Empty text gives no part, so a function without arguments ends up as "()".
  if (!current.empty()) {
    parts.push_back(current);
  }
  return parts;
}

std::string trimmed(const std::string &text)
{
  size_t a = 0;
  size_t b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) {
    ++a;
  }
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) {
    --b;
  }
  return text.substr(a, b - a);
}

// " = " outside brackets and quotes: where a default begins.
size_t defaultAt(const std::string &argument)
{
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(' || c == '{') {
      ++depth;
    } else if (c == ']' || c == ')' || c == '}') {
      --depth;
    } else if (depth == 0 && argument.compare(i, 3, " = ") == 0) {
      // This is the index of the leading space, so the value starts three characters further on.
      return i;
    }
  }
  return std::string::npos;
}

} // namespace

// Turns "scale(x: float, n: int = 3) -> None" into "(x, n=3)", dropping types and result. Python
// parses the heading as code, so one default such as <Mode.A: 0> would spoil all of it; none is
// returned then, and the docstring stays as it was.
std::optional<std::string> textSignature(const std::string &line, const std::string &name)
{
  if (line.compare(0, name.size() + 1, name + "(") != 0) {
    return std::nullopt;
  }
  // The closing parenthesis of the arguments.
  const std::string rest = line.substr(name.size() + 1);
  int depth = 0;
  char quote = 0;
  size_t end = std::string::npos;
  for (size_t i = 0; i < rest.size() && end == std::string::npos; ++i) {
    const char c = rest[i];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ')') {
      // The opening parenthesis was cut off with the name, so the closing one is met at depth 0.
      if (depth == 0) {
        end = i;
      } else {
        --depth;
      }
    }
  }
  if (end == std::string::npos) {
    return std::nullopt;
  }
  static const std::regex identifier("^\\*{0,2}[A-Za-z_][A-Za-z0-9_]*$");
  static const std::regex literal("^(?:-?[0-9]+(?:\\.[0-9]*)?(?:[eE][-+]?[0-9]+)?|True|False|None|'[^'\\\\]*')$");
  std::string signature = "(";
  for (const std::string &part : splitArguments(rest.substr(0, end))) {
    const std::string argument = trimmed(part);
    if (argument == "/" || argument == "*") {
      signature += (signature.size() > 1 ? ", " : "") + argument;
      continue;
    }
    const size_t at = defaultAt(argument);
    // npos is the largest size_t, so min picks whichever comes first, or the whole argument when
    // there is neither: "n: int = 3" has 1 and 6, "n = 3" has npos and 1, and both give "n".
    const std::string declared = trimmed(argument.substr(0, std::min(at, argument.find(':'))));
    if (!std::regex_match(declared, identifier)) {
      return std::nullopt;
    }
    std::string text = declared;
    if (at != std::string::npos) {
      const std::string value = trimmed(argument.substr(at + 3));
      if (!std::regex_match(value, literal)) {
        return std::nullopt;
      }
      text += "=" + value;
    }
    signature += (signature.size() > 1 ? ", " : "") + text;
  }
  return signature + ")";
}

void headFunctionsBySignature(py::module_ &m)
{
  const py::object moduleName = m.attr("__name__");
  const py::dict names = m.attr("__dict__");
  // Module functions are set after the walk, which runs over the module's live dict.
  std::vector<std::pair<py::object, py::object>> replaced;
  for (const auto &[key, value] : names) {
    if (recordFunction(value.ptr())) {
      replaced.emplace_back(py::reinterpret_borrow<py::object>(key), forwarding(value.ptr(), m.ptr(), moduleName));
    } else if (PyType_Check(value.ptr())) {
      // A class's __dict__ is a read-only proxy, which py::dict copies, so members can be replaced
      // inside the loop.
      const py::dict members = value.attr("__dict__");
      for (const auto &[member, object] : members) {
        if (!PyObject_TypeCheck(object.ptr(), &PyStaticMethod_Type)) {
          continue;
        }
        const py::object function = object.attr("__func__");
        if (recordFunction(function.ptr())) {
          const py::object wrapped = forwarding(function.ptr(), nullptr, moduleName);
          PyObject *method = PyStaticMethod_New(wrapped.ptr());
          if (method == nullptr) {
            throw py::error_already_set();
          }
          py::setattr(value, member, py::reinterpret_steal<py::object>(method));
        }
      }
    }
  }
  for (const auto &[key, function] : replaced) {
    py::setattr(m, key, function);
  }
}

} // namespace PyBindings
