// The loader's view of the generated catalogue: one record per plugin class
// (name, kind, entry table, factory) and the load operation of every kind.
#pragma once

#include "glimt/glimt.h"
#include "glimt/glimtEntry.h"


namespace glimt {
namespace detail {

enum Kind
{
  GLIMT_KIND_GL,             // advertisement test, then entry points (warns)
  GLIMT_KIND_ADVERTISE_ONLY, // advertisement test only
  GLIMT_KIND_CORE,           // core version: entry points only
  GLIMT_KIND_WGL             // WGL extension: entry points only
};

struct ClassInfo
{
  const char *name;
  Kind kind;
  unsigned numEntries;
  const glimtEntry *entries;
  void *(*make)(void); // a new required plugin of the class, as a glimtPlugin

  glimtPlugin *makePlugin() const { return static_cast<glimtPlugin *>(make()); }
};

extern const ClassInfo g_Classes[];
extern const unsigned g_NumClasses;

// The catalogue record of 'name', or null.
const ClassInfo *findClass(const char *name);

// The load operation of every generated class.
bool loadClass(glimtPlugin &plugin, const ClassInfo &info);

// Whether 'name' counts as advertised for a load: fills an empty advertised
// set from the driver first when a context is current; a context that lists
// no extensions that way is asked for its legacy extension string.
bool isAdvertisedForLoad(const char *name);
// Reads glGetStringi(GL_EXTENSIONS, i) into the advertised set when the entry
// point exists; clears any error the queries leave.
void fillAdvertisedExtensions();

} // namespace detail
} // namespace glimt
