/*
 * Lists folders, reads whole files, splits path texts, converts UTF-8 to wide characters and finds
 * the folder of the module that holds this code. Both listing functions go through one folder scan
 * that filters by name prefix and sorts, then differ in which entries they keep and what they
 * treat as failure. The module's folder is worked out anew on each call. It and the wide text are
 * returned in static buffers, so a result has to be copied if it must outlive the next call.
 */
#include "Cadmo/System/File.h"

#include "Cadmo/Errors/Fatal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cadmo {
namespace System {

namespace {

static char g_ExecutablePath[1024];
static wchar_t g_WideBuffer[4096];

struct Entry
{
  std::string name;
  bool folder;
};

// Entries of the folder of "<path>*" whose names start with the pattern's
// prefix, sorted by name. Returns false with errno set when the folder
// cannot be opened.
bool listEntries(const char *path, std::vector<Entry> &entries)
{
  std::string pattern = path ? path : "";
  size_t slash = pattern.find_last_of('/');
  std::string folder, prefix;
  // "dir/ab" gives folder "dir/" and prefix "ab"; "dir/" gives an empty prefix, which matches
  // every name. Without a slash the current folder is scanned.
  if (slash == std::string::npos) {
    folder = ".";
    prefix = pattern;
  } else {
    folder = pattern.substr(0, slash + 1);
    prefix = pattern.substr(slash + 1);
  }
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  std::string base = folder == "." ? std::string() : folder;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    bool isFolder;
    if (e->d_type == DT_DIR) {
      isFolder = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      // The entry type does not settle it here. stat follows a link, so a link to a folder counts
      // as a folder and a dangling link does not.
      struct stat st;
      isFolder = stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      isFolder = false;
    }
    entries.push_back({name, isFolder});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.name < b.name; });
  return true;
}

// Its address lies in this module, which lets dladdr name the file that holds it.
void moduleAnchor() {}

} // namespace

const char *executablePath()
{
  std::string path;
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&moduleAnchor), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] != '\0') {
    path = info.dli_fname;
  }
  if (path.empty() || path.find('/') == std::string::npos) {
    // The main executable reports its bare name: use the kernel's link.
    char buffer[sizeof(g_ExecutablePath)];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) {
      // readlink adds no terminator; the size passed above left one byte for it.
      buffer[n] = '\0';
      path = buffer;
    }
  }
  char resolved[PATH_MAX];
  if (!path.empty() && realpath(path.c_str(), resolved) != nullptr) {
    path = resolved;
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    path.resize(slash + 1);
  }
  snprintf(g_ExecutablePath, sizeof(g_ExecutablePath), "%s", path.c_str());
  return g_ExecutablePath;
}

std::string executableRelativePath(const std::string &relative)
{
  std::string folder = executablePath();
  // With the module in "/opt/app/", "../fonts/a.ttf" gives "/opt/app/data/fonts/a.ttf"; only the
  // first "../" is replaced.
  if (relative.compare(0, 3, "../") == 0) {
    return folder + "data/" + relative.substr(3);
  }
  return folder + relative;
}

std::string loadFileIntoString(const char *path)
{
  FILE *f = fopen(path, "rb");
  if (f == nullptr) {
    throw Errors::Fatal("[loadFileIntoString] - error opening file '%s'", path);
  }
  std::string content;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    content.append(buffer, n);
  }
  // A folder opens but cannot be read: it is no file either.
  const bool failed = ferror(f) != 0;
  // The stream cannot be asked for its error state once closed, so the flag is taken first.
  fclose(f);
  if (failed) {
    throw Errors::Fatal("[loadFileIntoString] - error opening file '%s'", path);
  }
  return content;
}

const wchar_t *toWide(const char *text)
{
  const size_t capacity = sizeof(g_WideBuffer) / sizeof(g_WideBuffer[0]);
  size_t out = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
  // Keeps one place for the terminator, so at most 4095 wide characters of text are stored.
  while (*s != 0 && out + 1 < capacity) {
    uint32_t c = *s;
    int extra = 0;
    if (c >= 0xF0 && c < 0xF8) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if (c >= 0x80) {
      c = 0xFFFD; // stray continuation byte
    }
    ++s;
    // Each continuation byte adds six bits: the bytes E2 82 AC start as 2, become 82 and then 20AC
    // (all hexadecimal).
    for (int k = 0; k < extra; ++k) {
      // The byte that breaks a sequence is not consumed and starts the next character. The text's
      // final zero fails this test too, so a sequence cut off at the end is not read past it.
      if ((*s & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*s & 0x3F);
      ++s;
    }
    g_WideBuffer[out++] = wchar_t(c);
  }
  g_WideBuffer[out] = L'\0';
  return g_WideBuffer;
}

namespace File {

bool exists(const char *path)
{
  struct stat st;
  // stat follows links, so a dangling link counts as absent.
  return path != nullptr && stat(path, &st) == 0;
}

void listFiles(const char *path, std::vector<std::string> &files)
{
  files.clear();
  std::vector<Entry> entries;
  if (!listEntries(path, entries)) {
    throw Errors::Fatal("File::listFiles - cannot list '%s' (Win32 error code: %d)", path, errno);
  }
  for (const Entry &e : entries) {
    if (!e.folder) {
      files.push_back(e.name);
    }
  }
}

void listDirectories(const char *path, std::vector<std::string> &dirs)
{
  std::vector<Entry> entries;
  if (!listEntries(path, entries)) {
    throw Errors::Fatal("File::listDirectories - cannot list directory (Win32 error code: %d)", errno);
  }
  // The folder was opened but no name matched, so errno holds no cause and ENOENT is given
  // instead.
  if (entries.empty()) {
    throw Errors::Fatal("File::listDirectories - cannot list directory (Win32 error code: %d)", ENOENT);
  }
  for (const Entry &e : entries) {
    if (e.folder) {
      dirs.push_back(e.name);
    }
  }
}

std::string extractExtension(const std::string &text)
{
  // "a.tar.gz" gives "gz" here and "a.tar" in removeExtension.
  size_t dot = text.find_last_of('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

std::string removeExtension(const std::string &text)
{
  size_t dot = text.find_last_of('.');
  return dot == std::string::npos ? text : text.substr(0, dot);
}

std::string extractFileName(const std::string &text)
{
  size_t sep = text.find_last_of("/\\");
  return sep == std::string::npos ? text : text.substr(sep + 1);
}

std::string extractPath(const std::string &text)
{
  // The separator itself is dropped: "a/b/" gives "a/b", and "/x" gives an empty text.
  size_t sep = text.find_last_of("/\\");
  return sep == std::string::npos ? text : text.substr(0, sep);
}

} // namespace File

} // namespace System
} // namespace Cadmo
