#include "Cadmo/System/TemporaryFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Cadmo {
namespace System {

namespace {

// The longest name of one folder entry.
constexpr size_t k_MaxName = NAME_MAX;
// Room kept for "<pid>-<n>".
constexpr size_t k_NumberRoom = 24;

// The live temporaries of the process, in a table a signal handler can read:
// no allocation, no lock. A slot is free, being filled or emptied by its
// owner, listed (its path readable), or taken by removeAll for good.
enum SlotState : int { e_Free, e_Busy, e_Listed, e_Taken };
constexpr int k_Slots = 64;
struct Slot
{
  std::atomic<int> state{e_Free};
  char path[PATH_MAX];
};
Slot g_Slots[k_Slots];
static_assert(std::atomic<int>::is_always_lock_free, "the table is read in signal handlers");

// Lists an absolute form of the path; -1 when the table is full or the path
// too long (the file is then removed by its owner only).
int list(const std::string &path)
{
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
      return -1;
    }
    absolute = std::string(cwd) + "/" + path;
  }
  if (absolute.size() >= PATH_MAX) {
    return -1;
  }
  for (int k = 0; k < k_Slots; ++k) {
    int expected = e_Free;
    if (g_Slots[k].state.compare_exchange_strong(expected, e_Busy)) {
      std::memcpy(g_Slots[k].path, absolute.c_str(), absolute.size() + 1);
      g_Slots[k].state.store(e_Listed);
      return k;
    }
  }
  return -1;
}

// Takes the slot back from the list; a slot removeAll took stays taken.
void unlist(int slot)
{
  if (slot < 0) {
    return;
  }
  int expected = e_Listed;
  if (g_Slots[slot].state.compare_exchange_strong(expected, e_Busy)) {
    g_Slots[slot].state.store(e_Free);
  }
}

// The first 'room' bytes of the text, not cutting a UTF-8 character.
std::string cut(const std::string &text, size_t room)
{
  if (text.size() <= room) {
    return text;
  }
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    --n;
  }
  return text.substr(0, n);
}

std::atomic<unsigned> g_Counter{0};

} // namespace

TemporaryFile::~TemporaryFile() { remove(); }

bool TemporaryFile::make(const std::string &folder, const std::string &stem)
{
  remove();
  const std::string shortStem = cut(stem, k_MaxName - k_NumberRoom);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name =
        folder + shortStem + std::to_string(long(::getpid())) + "-" + std::to_string(g_Counter++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      ::close(fd);
      m_Path = name;
      m_Slot = list(name);
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

bool TemporaryFile::makeBeside(const std::string &target, const std::string &tag)
{
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = target.substr(folder.size()) + tag;
  return make(folder, "." + cut(name, k_MaxName - k_NumberRoom - 3) + ".~");
}

void TemporaryFile::remove()
{
  if (m_Path.empty()) {
    return;
  }
  const int saved = errno;
  ::unlink(m_Path.c_str());
  keep();
  errno = saved;
}

void TemporaryFile::keep()
{
  unlist(m_Slot);
  m_Slot = -1;
  m_Path.clear();
}

void TemporaryFile::removeAll()
{
  const int saved = errno;
  for (Slot &slot : g_Slots) {
    int expected = e_Listed;
    if (slot.state.compare_exchange_strong(expected, e_Taken)) {
      ::unlink(slot.path);
    }
  }
  errno = saved;
}

} // namespace System
} // namespace Cadmo
