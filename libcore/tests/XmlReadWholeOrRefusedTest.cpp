// Generated settings files and drawings with faults inside their elements (a
// stray "<" before a tag, character references XML does not write, bytes of
// another encoding): each is either refused naming the line of its first
// fault and the cause, or read with every element and value as written.
// ZZ_XML_DOCUMENTS sets how many documents of each kind (default 25,000).
#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/SvgHelpers/SvgReader.h"
#include "EnumerableSettings.h"
#include "SettingsTestHelpers.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

int documentCount()
{
  const char *count = std::getenv("ZZ_XML_DOCUMENTS");
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 25000;
}

// A piece of a value: as written, as read ("" with a fault), and the words
// its refusal gives.
struct Piece
{
  std::string written;
  std::string read;
  const char *cause = nullptr;
};

// Pieces of an attribute value or of text. Latin-1 bytes are read as such
// only under an ISO-8859-1 declaration (see latin1Piece).
const std::vector<Piece> &valuePieces()
{
  static const std::vector<Piece> pieces = {
    {"a", "a"},
    {"Zz", "Zz"},
    {"&#x33;", "3"},
    {"&#51;", "3"},
    {"&#xE9;", "\xC3\xA9"},
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"\xC3\xA9", "\xC3\xA9"},
    {"&#X33;", "", "a hexadecimal reference is written '&#x' in lower case"},
    {"&#-51;", "", "a reference's number takes no sign"},
    {"&#+51;", "", "a reference's number takes no sign"},
    {"&#51 ", "", "no ';' closes it"},
    {"&#5a;", "", "'a' is no decimal digit"},
    {"&#;", "", "an empty reference"},
    {"&#x;", "", "an empty reference"},
    {"&#xD800;", "", "a surrogate"},
    {"AT&T", "", "a bare '&'"},
  };
  return pieces;
}

// A Latin-1 letter: read as "é" in a document declared ISO-8859-1, a fault
// in one read as UTF-8.
const Piece latin1Piece = {"\xE9", "\xC3\xA9", "a byte that is no UTF-8"};

// What stands between two elements inside the root: harmless, or a fault
// that would drop an element in silence.
const std::vector<Piece> &betweenPieces()
{
  static const std::vector<Piece> pieces = {
    {"", ""},
    {"<!-- note -->", ""},
    {"<!-- a < b -->", ""},
    {"<<E/>", "", "opens no element, comment or instruction"},
    {"< E/>", "", "opens no element, comment or instruction"},
    {"<1E/>", "", "opens no element, comment or instruction"},
    {"<!DOCTYPE x>", "", "opens no element, comment or instruction"},
    {"<-E/>", "", "opens no element, comment or instruction"},
  };
  return pieces;
}

// A document of 'elements' elements inside a root, one construct a line. A
// document's elements carry ids (or names) and values; 'line' is that of the
// first fault (0 when none) and 'causes' the words of the faults on it (the
// refusal gives one of them).
struct Document
{
  std::string text;
  std::vector<std::string> values; // as read, in document order
  int line = 0;
  std::vector<std::string> causes;

  bool givesACause(const std::string &message) const
  {
    for (const std::string &cause : causes) {
      if (message.find(cause) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

class Generator
{
public:
  explicit Generator(unsigned seed) : m_Random(seed) {}

  // 'element(k, value)' writes element k with its value; 'stray' an element
  // that a stray "<" would hide ("E" stands for its name).
  template <typename Element>
  Document make(const std::string &head, const std::string &tail, const std::string &strayName, Element element)
  {
    Document d;
    const bool latin1 = m_Random() % 4 == 0;
    const int declaration = int(m_Random() % 3);
    int line = 1;
    if (latin1) {
      d.text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    } else if (declaration == 1) {
      d.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    } else if (declaration == 2) {
      d.text = "<?xml version=\"1.0\"?>\n";
    } else {
      --line;
    }
    ++line;
    d.text += head + "\n";
    const int elements = 1 + int(m_Random() % 4);
    for (int k = 0; k < elements; ++k) {
      ++line;
      // Mostly harmless, so that many documents are read.
      const std::vector<Piece> &between = betweenPieces();
      const Piece &b = m_Random() % 6 ? between[m_Random() % 3] : between[m_Random() % between.size()];
      std::string stray = b.written;
      const size_t e = stray.find('E');
      if (e != std::string::npos) {
        stray.replace(e, 1, strayName);
      }
      d.text += stray + "\n";
      note(d, b, line);
      ++line;
      std::string written, read;
      const int length = 1 + int(m_Random() % 3);
      for (int p = 0; p < length; ++p) {
        const std::vector<Piece> &pieces = valuePieces();
        const Piece &piece = m_Random() % 30 == 0 ? latin1Piece
                             : m_Random() % 5  ? pieces[m_Random() % 7]
                                                : pieces[m_Random() % pieces.size()];
        // In a document read as Latin-1 every byte is a character: a UTF-8
        // sequence reads as two.
        if (latin1 && piece.written == "\xC3\xA9") {
          written += "a";
          read += "a";
          continue;
        }
        written += piece.written;
        read += piece.read;
        if (piece.cause != nullptr && !(latin1 && &piece == &latin1Piece)) {
          note(d, piece, line);
        }
      }
      d.text += element(k, written) + "\n";
      d.values.push_back(read);
    }
    d.text += tail + "\n";
    return d;
  }

private:
  void note(Document &d, const Piece &piece, int line)
  {
    if (piece.cause != nullptr && (d.line == 0 || d.line == line)) {
      d.line = line;
      d.causes.push_back(piece.cause);
    }
  }

  std::mt19937 m_Random;
};

} // namespace

TEST(XmlReadWholeOrRefused, SettingsFiles)
{
  settings_test::ScratchFolder here("XmlReadWholeOrRefused_SettingsFiles");
  EnumerableSettings s;
  std::string values[4];
  for (int k = 0; k < 4; ++k) {
    s.addStringSetting(&values[k], "s" + std::to_string(k), "", "C", "", k);
  }
  Generator generator(153);
  int read = 0, refused = 0;
  const int count = documentCount();
  // What the reader tells of each file, kept off the test's output.
  testing::internal::CaptureStderr();
  struct Restore
  {
    ~Restore() { testing::internal::GetCapturedStderr(); }
  } restore;
  for (int n = 0; n < count; ++n) {
    const Document d = generator.make("<settings>", "</settings>", "s1 value=\"x\"", [](int k, const std::string &v) {
      return "<s" + std::to_string(k) + " value=\"q" + v + "\"/>";
    });
    SCOPED_TRACE(::testing::PrintToString(d.text));
    for (std::string &v : values) {
      v = "unset";
    }
    // A new file each time: the file system flushes a file written over
    // one it truncated.
    const std::string name = "generated" + std::to_string(n) + ".xml";
    settings_test::writeFile(name, d.text);
    std::string message = "<no error>";
    try {
      s.loadSettingsOrThrow(name);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    std::filesystem::remove(name);
    if (d.line > 0) {
      ++refused;
      ASSERT_NE(message.find("line " + std::to_string(d.line) + ": "), std::string::npos) << message;
      ASSERT_TRUE(d.givesACause(message)) << message;
      for (const std::string &v : values) {
        ASSERT_EQ(v, "unset");
      }
      continue;
    }
    ++read;
    ASSERT_EQ(message, "<no error>");
    for (size_t k = 0; k < 4; ++k) {
      // (A string setting takes the value's first word.)
      const std::string expected = k < d.values.size() ? ("q" + d.values[k]).substr(0, ("q" + d.values[k]).find(' '))
                                                       : std::string("unset");
      ASSERT_EQ(values[k], expected) << k;
    }
  }
  EXPECT_GT(read, count / 5);
  EXPECT_GT(refused, count / 5);
}

TEST(XmlReadWholeOrRefused, Drawings)
{
  Generator generator(1153);
  int read = 0, refused = 0;
  const int count = documentCount();
  for (int n = 0; n < count; ++n) {
    const Document d = generator.make(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20mm\" height=\"20mm\" viewBox=\"0 0 20 20\"><g>",
        "</g></svg>", "path d=\"M0 0 H5 V5 Z\"", [](int k, const std::string &v) {
          return "<path id=\"p" + std::to_string(k) + v + "\" d=\"M0 0 H" + std::to_string(k + 1) + " V4 Z\"/>";
        });
    SCOPED_TRACE(::testing::PrintToString(d.text));
    std::string message = "<no error>";
    Cadmo::Svg::Drawing drawing;
    try {
      drawing = Cadmo::Svg::parseSvg(d.text, 25.4f);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    if (d.line > 0) {
      ++refused;
      ASSERT_EQ(message.rfind("SVG - line " + std::to_string(d.line) + ": ", 0), 0u) << message;
      ASSERT_TRUE(d.givesACause(message)) << message;
      continue;
    }
    ++read;
    ASSERT_EQ(message, "<no error>");
    // Every path, in order, with its id as written.
    ASSERT_EQ(drawing.shapes.size(), d.values.size());
    for (size_t k = 0; k < d.values.size(); ++k) {
      ASSERT_EQ(drawing.shapes[k].id, "p" + std::to_string(k) + d.values[k]);
      ASSERT_EQ(drawing.shapes[k].paths.size(), 1u);
    }
  }
  EXPECT_GT(read, count / 5);
  EXPECT_GT(refused, count / 5);
}
