// Cadmo::System::File and friends: file and folder queries, whole-file reading,
// path-text helpers, and the folder of the running module. Paths are UTF-8
// texts; "/" separates folders ("\" is also accepted when splitting texts).
#pragma once

#include <string>
#include <vector>

namespace Cadmo {
namespace System {

// The folder of the loaded module holding this library (the Python extension
// module, or the executable it is linked into), with its trailing "/". Held in
// a static buffer of 1,024 characters that the next call overwrites.
const char *executablePath();

// A path given relative to the module's folder. Asset look-ups written as
// "../X" from that folder land in the module's "data/X"; any other relative
// text is appended to executablePath().
std::string executableRelativePath(const std::string &relative);

// The whole file, byte for byte. Throws Fatal
// "[loadFileIntoString] - error opening file '%s'".
std::string loadFileIntoString(const char *path);
inline std::string loadFileIntoString(const std::string &path)
{
  return loadFileIntoString(path.c_str());
}

// UTF-8 text as a wide-character string in a static buffer of 4,096 wide
// characters (cut to fit), overwritten by the next call.
const wchar_t *toWide(const char *text);

namespace File {

// True when a file or folder exists at 'path'.
bool exists(const char *path);
inline bool exists(const std::string &path) { return exists(path.c_str()); }

// Lists the entries matching "<path>*" (so a folder is given with its trailing
// "/"; the text after the last "/" is a name prefix), names only, sorted.
// listFiles: the entries that are not folders; a folder holding no match gives
// an empty list; a folder that cannot be opened throws
// "File::listFiles - cannot list '%s' (Win32 error code: %d)" with errno.
void listFiles(const char *path, std::vector<std::string> &files);
inline void listFiles(const std::string &path, std::vector<std::string> &files)
{
  listFiles(path.c_str(), files);
}
// listDirectories: the entries that are folders, "." and ".." included;
// appends to 'dirs'. Any failure to list (nothing matching included) throws
// "File::listDirectories - cannot list directory (Win32 error code: %d)".
void listDirectories(const char *path, std::vector<std::string> &dirs);
inline void listDirectories(const std::string &path, std::vector<std::string> &dirs)
{
  listDirectories(path.c_str(), dirs);
}

// Text after the last "." (the whole text when there is none).
std::string extractExtension(const std::string &text);
// Text before the last "." (the whole text when there is none).
std::string removeExtension(const std::string &text);
// Text after the last "/" or "\" (the whole text when there is none).
std::string extractFileName(const std::string &text);
// Text before the last "/" or "\" (the whole text when there is none).
std::string extractPath(const std::string &text);

} // namespace File

} // namespace System
} // namespace Cadmo
