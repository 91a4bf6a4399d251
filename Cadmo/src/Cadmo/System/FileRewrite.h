// Cadmo::System::File::rewrite: the one way a file is rewritten whole (G-code,
// preferences, settings files, meshes), so the old contents stay until the new
// ones are complete and the path is written where it points.
#pragma once

#include <functional>
#include <string>

namespace Cadmo {
namespace System {
namespace File {

// Where a rewrite of a path puts its bytes.
struct RewriteTarget
{
  // The file the path names once its symbolic links are followed (a dangling
  // link names the file it would create). Relative links are taken from the
  // link's own folder.
  std::string path;
  // The file exists and is neither a regular file nor a folder (a device, a
  // FIFO, a socket): it is written straight through.
  bool special = false;
  // Followed links lead nowhere usable (a loop, or a link that cannot be
  // read): nothing can be written. errno tells why.
  bool failed = false;
};
RewriteTarget rewriteTarget(const std::string &path);

// Writes the new contents to 'writePath', which exists (a fresh temporary, or
// the special file itself), opening it for writing and truncating it as any
// writer does. Answers whether every byte was written.
using RewriteWriter = std::function<bool(const std::string &writePath)>;

// Rewrites the file 'path' whole:
// - symbolic links are followed (rewriteTarget), so a link stays a link and
//   its target gets the contents;
// - a regular file, or none yet: 'write' fills a temporary made beside the
//   resolved file; the temporary gets the permission bits of the file it
//   replaces (a new file those of a file created under the umask) and is
//   renamed over it. When 'write' answers false or throws, or the rename fails,
//   the temporary is removed and the old file stays as it was;
// - an existing device, FIFO or socket: 'write' gets the file's own path, with
//   no temporary and no rename; a pipe whose reader goes away fails the
//   writes (EPIPE) rather than ending the process with SIGPIPE.
// Returns false when the file could not be written (errno tells why); what
// 'write' throws passes through after the clean-up.
bool rewrite(const std::string &path, const RewriteWriter &write);

// rewrite() of bytes already in memory; every write is checked.
bool rewrite(const std::string &path, const std::string &contents);

} // namespace File
} // namespace System
} // namespace Cadmo
