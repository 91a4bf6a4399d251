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
  // Of the special files, a FIFO (a pipe's named end).
  bool fifo = false;
  // Followed links lead nowhere usable (a loop, or a link that cannot be
  // read): nothing can be written. errno tells why.
  bool failed = false;
};
RewriteTarget rewriteTarget(const std::string &path);

// Writes the new contents to 'writePath', which exists (a fresh temporary, or
// the special file itself), opening it for writing and truncating it as any
// writer does. Answers whether every byte was written.
using RewriteWriter = std::function<bool(const std::string &writePath)>;

// Whether rewrite(path) can make its file, checked before the work that
// makes the contents: the folder of the file the path leads to exists and
// takes a new file (a temporary is made there and removed at once), the name
// fits, and the path is not a folder; a device, FIFO or socket always can.
// False with errno telling why. 'folder' gets the folder checked, absolute,
// for the caller's message.
bool checkRewritable(const std::string &path, std::string &folder);

// Whether the file a rewrite of 'path' writes lies below 'folder' (or is it):
// links followed (rewriteTarget), then both made absolute with the links of
// their existing folders resolved and "." and ".." applied. False when the
// links lead nowhere usable.
bool rewritesWithin(const std::string &path, const std::string &folder);

// Rewrites the file 'path' whole:
// - symbolic links are followed (rewriteTarget), so a link stays a link and
//   its target gets the contents;
// - a regular file, or none yet: 'write' fills a temporary made beside the
//   resolved file; the temporary gets the permission bits of the file it
//   replaces (a new file those of a file created under the umask) and is
//   renamed over it. When 'write' answers false or throws, or the rename fails,
//   the temporary is removed and the old file stays as it was;
// - an existing device or socket: 'write' gets the file's own path, with no
//   temporary and no rename; a pipe whose reader goes away fails the writes
//   (EPIPE) rather than ending the process with SIGPIPE;
// - an existing FIFO: once it has a reader, 'write' fills a temporary of the
//   temporary folder (temporaryFolder) that is then copied into the pipe. The
//   wait for the reader ends with EINTR on the user's interrupt
//   (Cadmo::System::Interrupt) or any signal handled meanwhile; the copy, held
//   by a reader that stops reading, ends with EINTR on the user's interrupt;
//   both are waits of OutsideWait, which end with ETIMEDOUT once the time
//   limit of the thread's host has passed;
// - the user's interrupt is honoured at one commit point: recorded before the
//   rename (for a FIFO, before the first byte is copied), it fails the
//   rewrite with EINTR and the old file stays as it was; once renamed, the
//   rewrite succeeds. The host's check of the thread (Interrupt::HostCheck)
//   is asked there too, and where the interrupt ends a wait;
// - the temporary is made exclusively under a name of its own
//   (TemporaryFile), so no other file is ever opened in its place, and it is
//   removed also when the process ends without running destructors;
// - a name longer than a folder entry takes fails with ENAMETOOLONG before
//   anything is made.
// Returns false when the file could not be written (errno tells why); what
// 'write' throws passes through after the clean-up.
bool rewrite(const std::string &path, const RewriteWriter &write);

// rewrite() of bytes already in memory (the system's own files: preferences,
// settings), every write checked; a pending interrupt does not stop it, so
// what the user set is kept also when the work was interrupted.
bool rewrite(const std::string &path, const std::string &contents);

// The folder for temporaries that cannot lie beside their file (that of a
// device or a pipe): $TMPDIR when it is an absolute path, else "/tmp"; ends
// in "/".
std::string temporaryFolder();

} // namespace File
} // namespace System
} // namespace Cadmo
