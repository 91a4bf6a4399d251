// Mesh file formats: the plugin interface each format implements and the
// registry that maps a file extension (lower case, no dot) to its plugin.
// Formats register themselves through one global plugin object each.
#pragma once

#include "Cadmo/CppHelpers/FormatRegistry.h"
#include "Cadmo/Errors/Fatal.h"

#include <string>
#include <vector>

namespace Cadmo {
namespace Mesh {

class TriangleMesh;

class TriangleMeshFormat_plugin
{
public:
  virtual void save(const char *path, const TriangleMesh &mesh) = 0;
  // A new mesh owned by the caller.
  virtual TriangleMesh *load(const char *path) = 0;
  // Loads the file straight into 'mesh', an empty mesh whose vertex record
  // is one position (three floats, 12 bytes): the mesh load() would give,
  // cast to positions. False, with nothing read, when the format has no such
  // path for this file.
  virtual bool loadPositions(const char * /*path*/, TriangleMesh & /*mesh*/) { return false; }
  // The extension served, lower case, without the dot.
  virtual const char *signature() const = 0;
  // False for a format that only writes (its load refuses).
  virtual bool reads() const { return true; }
  virtual ~TriangleMeshFormat_plugin() {}
  // The format's message for a file it cannot open for writing, "%s" the
  // path; null for a format that does not write (its save refuses).
  virtual const char *cannotWriteText() const { return nullptr; }
  // Throws Fatal cannotWriteText() of the path with the cause (errno, when
  // set) appended in parentheses.
  [[noreturn]] void failToWrite(const char *path) const;

protected:
  // Registers this plugin under its signature; called by the constructor of
  // each concrete format. A Fatal is printed on stderr and start-up goes on.
  void registerSelf();
};

class TriangleMeshFormatManager : public Cadmo::CppHelpers::FormatRegistry<TriangleMeshFormat_plugin>
{
public:
  // The registry, created at the first call and never destroyed.
  static TriangleMeshFormatManager &instance();

  // Extension compared after lower-casing; Fatal when no plugin serves it.
  TriangleMeshFormat_plugin *getPlugin(const char *extension) const;
  bool hasPlugin(const char *extension) const { return find(extension) != nullptr; }
  // The extensions of the formats that read, in alphabetical order.
  std::vector<std::string> readExtensions() const;

private:
  TriangleMeshFormatManager() = default;
};

// Load or save by the text after the last '.' of the path.
TriangleMesh *loadTriangleMesh(const char *path);
// The plugin's loadPositions for the path (false when it has none).
bool loadTriangleMeshPositions(const char *path, TriangleMesh &mesh);
void saveTriangleMesh(const char *path, const TriangleMesh &mesh);

// A mesh file named by its user (a script, a Python call): throws Fatal
// "cannot read the mesh file '<path>': <cause>" when the path is a folder or
// its extension is read by no format, the cause then ending with the
// extensions read ("...; the extensions read are 3ds, dae, ... and stl").
void requireReadMeshFile(const char *path);
// The failure of reading the mesh file a user named, for that user:
// "cannot read the mesh file '<path>': <cause>", the cause being the
// loader's message without source locations (Cadmo::Errors::userText).
Cadmo::Errors::Fatal meshFileFailure(const char *path, const Cadmo::Errors::Fatal &failure);

} // namespace Mesh
} // namespace Cadmo
