/*
 * Opens a file in binary mode and closes it once: close() clears the pointer, so the destructor
 * does nothing after an earlier close. A null path becomes "".
 */
#include "Cadmo/CppHelpers/FileStream.h"

#include "Cadmo/Errors/Fatal.h"

namespace Cadmo {
namespace CppHelpers {

FileStream::FileStream(const char *path) : m_Path(path ? path : "")
{
  m_File = fopen(m_Path.c_str(), "rb");
  if (m_File == nullptr) {
    throw Errors::Fatal("Cadmo::CppHelpers::FileStream - cannot open '%s'", m_Path.c_str());
  }
}

FileStream::~FileStream()
{
  close();
}

void FileStream::close()
{
  if (m_File != nullptr) {
    fclose(m_File);
    m_File = nullptr;
  }
}

} // namespace CppHelpers
} // namespace Cadmo
