// Settings files: the dispatch by extension, numbered names and the binary
// payloads shared by the Lua and XML forms.
#include <climits>
#include <cstring>
#include <iostream>
#include <vector>

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "EnumerableSettings.h"
#include "SettingsPayload.h"

#include <zlib.h>

// Loads and saves the settings map by passing each path to the XML or Lua routine its extension
// selects, and turns binary per-layer data into base64 text and back. The throwing load gathers
// its warnings in m_LoadWarnings until takeLoadWarnings collects them. Both save methods leave a
// reason in m_LastSaveFailure, which toldSave passes on to m_SaveFailures. In SettingsPayload,
// sizes and counts are checked before buffers are made, and the two setters change a record only
// after its payloads have unpacked in full.
bool EnumerableSettings::loadSettings(const char *path)
{
  // Plugins hand in plain pointers: a null one is an empty path.
  const std::string file = path ? path : "";
  const std::string extension = Cadmo::System::File::extractExtension(file);
  if (extension == "xml") {
    return loadSettingsXml(file, m_Settings);
  }
  if (extension == "lua") {
    return loadSettingsLua(file, m_Settings);
  }
  std::cerr << "[settings] Extension '" << extension << "' not supported." << std::endl;
  return false;
}

// Reads one value from the file without touching m_Settings. An unsupported extension throws
// instead of returning an empty string, since the XML form already returns an empty string for a
// key that has no value in a readable file.
std::string EnumerableSettings::readCheckedValue(const std::string &path, const std::string &key)
{
  const std::string extension = Cadmo::System::File::extractExtension(path);
  if (extension == "xml") {
    return readCheckedValueXml(path, key);
  }
  if (extension == "lua") {
    return readCheckedValueLua(path, key);
  }
  throw Cadmo::Errors::Fatal("[settings] Extension '%s' not supported.", extension.c_str());
}

namespace {

// Has three outcomes: true when loaded, false when there is no file, and Fatal when the file
// exists but cannot be used. The parameters unknownLines, ownFile and keptValues reach the Lua
// form alone; for an XML file they are left as the caller set them.
bool loadOrThrow(const std::string &path, EnumerableSettings::NameMap &settings, bool apply,
                 std::vector<std::string> *warnings, std::vector<std::string> *unknownLines = nullptr,
                 bool ownFile = false, size_t *keptValues = nullptr)
{
  // No file: nothing to load, and nothing to say about it here.
  if (!Cadmo::System::File::exists(path)) {
    return false;
  }
  const std::string extension = Cadmo::System::File::extractExtension(path);
  std::string reason;
  bool loaded = false;
  if (extension == "xml") {
    loaded = EnumerableSettings::loadSettingsXml(path, settings, &reason, apply, warnings);
  } else if (extension == "lua") {
    loaded =
        EnumerableSettings::loadSettingsLua(path, settings, &reason, apply, warnings, unknownLines, ownFile, keptValues);
  } else {
    throw Cadmo::Errors::Fatal("[settings] Extension '%s' not supported.", extension.c_str());
  }
  // A failure without a reason is passed on as false: the XML loader reports a missing file that
  // way, for instance one removed since the check above.
  if (!loaded && !reason.empty()) {
    throw Cadmo::Errors::Fatal("[settings] %s", reason.c_str());
  }
  return loaded;
}

} // namespace

// Warnings of successive loads pile up in m_LoadWarnings, because the XML loader appends to the
// list it is given.
bool EnumerableSettings::loadSettingsOrThrow(const std::string &path, std::vector<std::string> *unknownLines,
                                             bool ownFile, size_t *keptValues)
{
  return loadOrThrow(path, m_Settings, true, &m_LoadWarnings, unknownLines, ownFile, keptValues);
}

// With apply false the XML loader still writes the values into m_Settings and then restores them
// from its snapshot, so the map must not be read by another thread during the check. A refused
// value throws here just as in a real load.
bool EnumerableSettings::checkSettingsFile(const std::string &path)
{
  return loadOrThrow(path, m_Settings, false, nullptr);
}

std::vector<std::string> EnumerableSettings::takeLoadWarnings()
{
  std::vector<std::string> warnings;
  // The swap empties the member, so each warning is handed out once.
  warnings.swap(m_LoadWarnings);
  return warnings;
}

bool EnumerableSettings::saveSettings(const char *path, const char *version)
{
  const std::string file = path ? path : "";
  version = version ? version : "";
  // Cleared before every attempt, because toldSave takes a leftover text for the reason of this
  // save.
  m_LastSaveFailure.clear();
  const std::string extension = Cadmo::System::File::extractExtension(file);
  bool saved = false;
  if (extension == "xml") {
    saved = saveSettingsXml(file, m_Settings, &m_LastSaveFailure);
  } else if (extension == "lua") {
    saved = saveSettingsLua(file, version, m_Settings, m_Categories, &m_LastSaveFailure);
  } else {
    // Unlike the throwing load, an unsupported extension goes the way of any other failed save: a
    // stored text and a false result.
    m_LastSaveFailure = "[settings] Extension '" + extension + "' not supported.";
  }
  return toldSave(saved);
}

// Both save methods end here. A failure with a text is reported, a success resets what was told,
// and a failure without a text does neither and just returns false.
bool EnumerableSettings::toldSave(bool saved)
{
  if (!saved && !m_LastSaveFailure.empty()) {
    tellSaveFailure(m_LastSaveFailure);
  } else if (saved) {
    // A later failure is news again.
    m_SaveFailures.forgetTold();
  }
  return saved;
}

void EnumerableSettings::tellSaveFailure(const std::string &text)
{
  m_SaveFailures.report(text, Cadmo::System::Console::red);
}

std::vector<std::string> EnumerableSettings::takeSaveFailures()
{
  return m_SaveFailures.take();
}

// Goes straight to the Lua writer without looking at the extension, so the caller has to pass a
// path meant for a Lua file.
bool EnumerableSettings::saveSettingsKeeping(const std::string &path, const std::string &version,
                                             const std::vector<std::string> &kept)
{
  m_LastSaveFailure.clear();
  return toldSave(saveSettingsLua(path, version, m_Settings, m_Categories, &m_LastSaveFailure, &kept));
}

// 'error' is an errno value, and 0 leaves the system's explanation out. The text goes either into
// 'failure' or to stderr, not to both: a caller that asks for it has to tell it, as toldSave does.
void EnumerableSettings::reportSaveFailure(const std::string &path, int error, std::string *failure)
{
  std::string text = "[settings] could not save file '" + path + "'.";
  if (error != 0) {
    text += " ";
    text += std::strerror(error);
    text += ".";
  }
  if (failure != nullptr) {
    *failure = text;
  } else {
    std::cerr << text << std::endl;
  }
}

std::string EnumerableSettings::saveSettingsText(const char *version)
{
  return settingsTextLua(version ? version : "", m_Settings, m_Categories);
}

bool EnumerableSettings::loadSettingsText(const std::string &text, const std::string &name)
{
  return loadSettingsLuaText(text, name, m_Settings);
}

// Splits at the last underscore: "wall_speed_12" gives group "wall_speed" and index 12.
// "wall_2_12" is refused because its group "wall_2" holds a digit, unless anyGroup is set.
bool EnumerableSettings::splitNumberedName(std::string_view name, std::string &group, int64_t &index, bool anyGroup)
{
  // "^([[:alpha:]_]+)_([[:digit:]]+)$"
  const size_t last = name.rfind('_');
  // Refuses names with no underscore, with an empty group ("_5") or with no digits after the
  // underscore ("wall_").
  if (last == std::string_view::npos || last == 0 || last + 1 >= name.size()) {
    return false;
  }
  for (size_t i = last + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  for (size_t i = 0; i < last && !anyGroup; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
      return false;
    }
  }
  // The outputs are written only after all checks, so a refused name leaves group and index as
  // they were.
  group.assign(name.substr(0, last));
  int64_t v = 0;
  for (size_t i = last + 1; i < name.size(); ++i) {
    // Digits are dropped once v reaches 2^40, so a long run cannot overflow: twenty nines stop at
    // 9999999999999, after thirteen of them. Larger numbers can therefore share an index.
    if (v < (int64_t(1) << 40)) {
      v = v * 10 + (name[i] - '0');
    }
  }
  index = v;
  return true;
}

// ---------------------------------------------------------------------------

namespace SettingsPayload {

std::string pack(const void *bytes, size_t n)
{
  // The buffer has the worst-case packed size, and only the bytes really used are encoded. The
  // text does not carry n, so the caller must store a count beside it.
  std::vector<unsigned char> packed(ArrayHelpers::packBound(n));
  const size_t length = ArrayHelpers::packRaw(bytes, n, packed.data(), packed.size());
  return ArrayHelpers::base64_encode(packed.data(), length);
}

namespace {

void ignore(std::vector<std::string> &notices, const std::string &what, const std::string &why)
{
  notices.push_back(what + ": " + why + "; ignored");
}

const char *const NotItsSize = "payload does not match its size";

// Whether 'text' can hold n packed bytes at all: deflate shrinks at most about
// 1032 to 1, and never grows beyond zlib's bound. Checked before allocating.
bool plausible(const std::string &text, uint64_t n, const std::string &what, std::vector<std::string> &notices)
{
  const uint64_t decoded = ArrayHelpers::base64_decodedSize(text.c_str());
  // For n = 28000, 24 decoded bytes are too few (24 * 1100 + 1024 = 27424) while 25 pass (28524).
  // The added 1024 lets small payloads through to the exact check in unpack.
  if (decoded > ArrayHelpers::packBound(size_t(n)) || decoded * 1100 + 1024 < n) {
    ignore(notices, what, NotItsSize);
    return false;
  }
  return true;
}

// Whether 'text' unpacks to exactly n bytes, measured without keeping them
// and no further than one byte past n: a count is held to its payload before
// the records it announces are made.
bool unpacksTo(const std::string &text, uint64_t n, const std::string &what, std::vector<std::string> &notices)
{
  // plausible has already added its notice, so none is added here.
  if (!plausible(text, n, what, notices)) {
    return false;
  }
  std::vector<unsigned char> packed(ArrayHelpers::base64_decodedSize(text.c_str()));
  const size_t got = ArrayHelpers::base64_decodeRaw(text.c_str(), packed.data(), packed.size());
  bool ok = false;
  // A Fatal raised while measuring counts as a mismatch, so one damaged payload costs a notice and
  // not the whole load.
  try {
    ok = ArrayHelpers::unpackedSize(packed.data(), got, n) == n;
  } catch (const Cadmo::Errors::Fatal &) {
    ok = false;
  }
  if (!ok) {
    ignore(notices, what, NotItsSize);
  }
  return ok;
}

// Whether a file's record count is one the records may have.
bool countWithin(int64_t count, uint64_t bound, const std::string &what, const char *records,
                 std::vector<std::string> &notices)
{
  // Tested before the cast below, which would turn -1 into 18446744073709551615 and give the wrong
  // notice.
  if (count < 0) {
    ignore(notices, what, "invalid counts");
    return false;
  }
  if (uint64_t(count) > bound) {
    ignore(notices, what,
           std::to_string(count) + " " + records + " are more than the " + std::to_string(bound) + " a job may have");
    return false;
  }
  return true;
}

} // namespace

bool unpack(const std::string &text, void *destination, size_t n, const std::string &what,
            std::vector<std::string> &notices)
{
  // Exactly n bytes: a stream that inflates to fewer or to more bytes does
  // not belong to the count beside it.
  const size_t decoded = ArrayHelpers::base64_decodedSize(text.c_str());
  // An n of 0 is refused, so callers skip the call for empty data. The UINT_MAX limit keeps n
  // intact in zlib's uLong, which has 32 bits on some platforms.
  bool ok = n > 0 && n <= size_t(UINT_MAX) && decoded <= ArrayHelpers::packBound(n);
  if (ok) {
    std::vector<unsigned char> packed(decoded);
    const size_t got = ArrayHelpers::base64_decodeRaw(text.c_str(), packed.data(), packed.size());
    // Goes in as the room in 'destination' and comes back as the bytes written. A longer stream
    // makes uncompress fail, and a shorter one leaves length below n. A failed call may have
    // written part of the destination, so callers unpack into temporaries.
    uLongf length = uLongf(n);
    ok = ::uncompress(static_cast<Bytef *>(destination), &length, packed.data(), uLong(got)) == Z_OK &&
         length == n;
  }
  if (!ok) {
    ignore(notices, what, NotItsSize);
  }
  return ok;
}

bool setField(ParameterNfo &nfo, double sx, double sy, double sz, const Cadmo::Geometry::AAB<3, float> &box,
              const std::string &payload, std::vector<std::string> &notices)
{
  const std::string what = "field of '" + nfo.name + "'";
  const double limit = 4294967295.0;
  // Sizes arrive as doubles so that this test precedes the integer casts. Written as a negation,
  // it also refuses NaN, for which every comparison is false.
  if (!(sx >= 0 && sx <= limit && sy >= 0 && sy <= limit && sz >= 0 && sz <= limit)) {
    ignore(notices, what, "invalid sizes");
    return false;
  }
  const uint64_t x = uint64_t(sx), y = uint64_t(sy), z = uint64_t(sz);
  // 64-bit products: each factor is below 2^32, so x*y cannot overflow.
  const uint64_t xy = x * y;
  // Divides instead of multiplying, as xy * z could exceed 64 bits. A zero xy skips the division
  // and leads to an empty field.
  if (xy != 0 && z > MaxFieldVoxels / xy) {
    ignore(notices, what,
           std::to_string(x) + " x " + std::to_string(y) + " x " + std::to_string(z) + " voxels are too many");
    return false;
  }
  const uint64_t count = xy * z;
  for (int a = 0; a < 3; ++a) {
    if (!(box.mins[a] <= box.maxs[a])) {
      ignore(notices, what, "inverted field box");
      return false;
    }
  }
  // Four bytes per voxel: 10 x 10 x 10 needs 4000. Checked before the vector is made, so a short
  // text cannot claim a huge allocation.
  if (count > 0 && !plausible(payload, count * 4, what, notices)) {
    return false;
  }
  std::vector<Cadmo::Math::v4b> voxels(count);
  if (count > 0 && !unpack(payload, voxels.data(), size_t(count) * 4, what, notices)) {
    return false;
  }
  // Nothing can be refused from here on, so a rejected field leaves the previous one and its box
  // in place.
  nfo.field.xsize = uint32_t(x);
  nfo.field.ysize = uint32_t(y);
  nfo.field.zsize = uint32_t(z);
  nfo.field.voxels.swap(voxels);
  nfo.field_box = box;
  return true;
}

bool setOverhangRecords(ParameterNfo &nfo, int64_t numPoints, const std::string &points, int64_t numSlices,
                        const std::string &slices, std::vector<std::string> &notices)
{
  const std::string pointsWhat = "overhang points of '" + nfo.name + "'";
  const std::string slicesWhat = "overhang slices of '" + nfo.name + "'";
  if (!countWithin(numPoints, MaxOverhangPoints, pointsWhat, "points", notices) ||
      !countWithin(numSlices, MaxOverhangSlices, slicesWhat, "slices", notices)) {
    return false;
  }
  // Points take 28 bytes and slices 16, so 3 points must unpack to 84. Both payloads are measured
  // before either vector is allocated, at the price of inflating them twice.
  if ((numPoints > 0 && !unpacksTo(points, uint64_t(numPoints) * 28, pointsWhat, notices)) ||
      (numSlices > 0 && !unpacksTo(slices, uint64_t(numSlices) * 16, slicesWhat, notices))) {
    return false;
  }
  std::vector<Cadmo::Math::Tuple<unsigned char, 28>> p(size_t(numPoints), Cadmo::Math::Tuple<unsigned char, 28>((unsigned char)0));
  std::vector<Cadmo::Math::Tuple<unsigned char, 16>> s(size_t(numSlices), Cadmo::Math::Tuple<unsigned char, 16>((unsigned char)0));
  if (numPoints > 0 && !unpack(points, p.data(), p.size() * 28, pointsWhat, notices)) {
    return false;
  }
  if (numSlices > 0 && !unpack(slices, s.data(), s.size() * 16, slicesWhat, notices)) {
    return false;
  }
  // Points and slices are replaced together, so a bad slice payload cannot leave new points beside
  // old slices.
  nfo.overhang_points.swap(p);
  nfo.overhang_slices.swap(s);
  return true;
}

// Leaves the plain value and the overhang records alone; only key values, key ratios and the field
// go.
void clearPerLayerData(ParameterNfo &nfo)
{
  nfo.key_values.clear();
  nfo.key_ratios.clear();
  nfo.key_values_display_only = false;
  if (!nfo.field.empty()) {
    nfo.field.clear();
    nfo.field_box = Cadmo::Geometry::AAB<3, float>();
  }
}

} // namespace SettingsPayload
