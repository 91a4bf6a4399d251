// Number and text forms of the settings files: the standard stream form of a
// number ("%g", six significant digits), the fixed form ("%f"), and Lua string
// literals. Independent of the process locale.
#pragma once

#include <charconv>
#include <string>

namespace SettingsTextFormat {

// As a standard output stream writes it by default: 0.2, 100, 1e-05, 1.23457e+06.
inline std::string g(double v)
{
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::general, 6);
  return std::string(buffer, r.ptr);
}

// A number as a Lua expression: the stream form, or for a value that is not
// finite an expression giving it ("1/0", "-1/0", "0/0"): the stream's inf and
// nan would read as undefined variables, and "-inf" would fail the whole file.
inline std::string lua(double v)
{
  if (v != v) {
    return "0/0";
  }
  if (v > 1.7976931348623157e308) {
    return "1/0";
  }
  if (v < -1.7976931348623157e308) {
    return "-1/0";
  }
  return g(v);
}

// printf's "%f": six digits after the point.
inline std::string f(double v)
{
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 6);
  return std::string(buffer, r.ptr);
}

// A Lua string literal that reads back as 'text' byte for byte: double quotes,
// backslashes and control characters are escaped.
inline std::string luaQuoted(const std::string &text)
{
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 32 || c == 127) {
        char esc[8];
        esc[0] = '\\';
        esc[1] = char('0' + c / 100);
        esc[2] = char('0' + (c / 10) % 10);
        esc[3] = char('0' + c % 10);
        out.append(esc, 4);
      } else {
        out.push_back(char(c));
      }
    }
  }
  out.push_back('"');
  return out;
}

} // namespace SettingsTextFormat
