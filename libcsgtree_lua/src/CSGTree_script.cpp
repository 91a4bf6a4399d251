#include "CSGTree_script.h"

#include "LuaArgumentErrors.h"
#include "LuaLimits.h"
#include "LuaStateSetup.h"
#include "LuaValueCost.h"

#include "CSGTreeVisitor.h"
#include "engine.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Memory/LargeBlocks.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

using Cadmo::System::Console::gray;
using Cadmo::System::Console::red;
using Cadmo::System::Console::yellow;

namespace {

// The full path of a file name (made absolute against the working folder when
// the file does not exist yet).
std::string fullPath(const std::string &fileName)
{
  char resolved[PATH_MAX];
  if (realpath(fileName.c_str(), resolved) != nullptr) {
    return resolved;
  }
  if (!fileName.empty() && fileName[0] == '/') {
    return fileName;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    return fileName;
  }
  return std::string(cwd) + "/" + fileName;
}

// Opens the file for reading and reads its last-write time (nanoseconds; 0
// when it cannot be read); false when the file cannot be opened.
bool openedFileTime(const std::string &path, uint64_t &time)
{
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  time = fstat(fd, &st) == 0 ? uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec) : 0;
  close(fd);
  return true;
}

bool g_VersionLogged = false;

// The error of a run that passes its time.
std::string tooLongMessage(double seconds)
{
  char text[64];
  std::snprintf(text, sizeof(text), "script runs too long (more than %g s)", seconds);
  return text;
}

// The bounds of a run: its time ('seconds' 0: unbounded) and the user's
// interrupt; a run stuck past its time names the file and the line the line
// hook saw last. 'tooLong', 'fileName' and 'line' must outlive the limits.
LuaRunLimits runLimits(double seconds, const std::string &tooLong, const std::string &fileName,
                       const std::atomic<int32_t> &line)
{
  LuaRunLimits limits;
  limits.duration = std::chrono::milliseconds(int64_t(std::min(seconds, 1e9) * 1000.0));
  limits.interruptible = true;
  limits.tooLong = tooLong.c_str();
  limits.fileName = fileName.c_str();
  limits.currentLine = &line;
  return limits;
}

// Lua work outside the script's own code runs as bounded calls too: a script
// can make any allocation run its __gc metamethods, and an error there (or in
// a metamethod of the globals table) would otherwise end the process; a
// metamethod that never returns is bounded by the run's time.
struct RunGlobals
{
  const std::string *fileName;
  const std::string *control;
};

void rawSetGlobal(lua_State *L, const char *name)
{
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// What lua_load reads of a file: a line break first when the file's first
// line was skipped (its line numbers stay), then the rest of the file.
struct FileChunk
{
  FILE *file;
  bool extraLine;
  char buffer[BUFSIZ];
};

const char *readFileChunk(lua_State *, void *data, size_t *size)
{
  FileChunk *chunk = static_cast<FileChunk *>(data);
  if (chunk->extraLine) {
    chunk->extraLine = false;
    *size = 1;
    return "\n";
  }
  if (std::feof(chunk->file)) {
    return nullptr;
  }
  *size = std::fread(chunk->buffer, 1, sizeof(chunk->buffer), chunk->file);
  return *size > 0 ? chunk->buffer : nullptr;
}

// Loads a Lua file as luaL_loadfile does (chunk name "@path", a first line
// starting with "#" skipped, text or precompiled), past a UTF-8 byte-order
// mark that an editor wrote first. Pushes the chunk or the message
// ("cannot open <path>: <cause>").
int loadLuaFile(lua_State *L, const char *path)
{
  const int nameIndex = lua_gettop(L) + 1;
  lua_pushfstring(L, "@%s", path);
  const auto fail = [L, nameIndex, path](const char *what, int cause) {
    lua_settop(L, nameIndex - 1);
    lua_pushfstring(L, "cannot %s %s: %s", what, path, std::strerror(cause));
    return LUA_ERRFILE;
  };
  FileChunk chunk{std::fopen(path, "rb"), false, {}};
  if (chunk.file == nullptr) {
    return fail("open", errno);
  }
  char head[3];
  const size_t read = std::fread(head, 1, sizeof(head), chunk.file);
  const size_t mark = Cadmo::CppHelpers::byteOrderMarkLength(std::string_view(head, read));
  std::fseek(chunk.file, long(mark), SEEK_SET);
  int c = std::getc(chunk.file);
  if (c == '#') {
    chunk.extraLine = true;
    while ((c = std::getc(chunk.file)) != EOF && c != '\n') {
    }
    if (c == '\n') {
      c = std::getc(chunk.file);
    }
  }
  if (c == LUA_SIGNATURE[0]) {
    chunk.extraLine = false;
  }
  std::ungetc(c, chunk.file);
  errno = 0;
  const int status = lua_load(L, &readFileChunk, &chunk, lua_tostring(L, nameIndex));
  const int failed = std::ferror(chunk.file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(chunk.file);
  if (failed != 0) {
    return fail("read", failed);
  }
  lua_remove(L, nameIndex);
  return status;
}

// Loads the file named by the light userdata: the chunk, or the error.
int loadFile(lua_State *L)
{
  const std::string *path = static_cast<const std::string *>(lua_touserdata(L, 1));
  if (loadLuaFile(L, path->c_str()) != 0) {
    return lua_error(L);
  }
  return 1;
}

// The scene's own file, loaded as a function (left on the stack), and its
// last line of code: the highest line of the main chunk's instructions.
struct SceneChunk
{
  const std::string *path;
  int32_t lastLine = -1;
};

int loadScene(lua_State *L)
{
  SceneChunk *chunk = static_cast<SceneChunk *>(lua_touserdata(L, 1));
  if (loadLuaFile(L, chunk->path->c_str()) != 0) {
    return lua_error(L);
  }
  lua_Debug ar;
  lua_pushvalue(L, -1);
  lua_getinfo(L, ">L", &ar);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    chunk->lastLine = std::max(chunk->lastLine, int32_t(lua_tointeger(L, -2)));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return 1;
}

int publishGlobals(lua_State *L)
{
  const RunGlobals *g = static_cast<const RunGlobals *>(lua_touserdata(L, 1));
  lua_pushnil(L);
  rawSetGlobal(L, "enable_variable_cache");
  lua_pushlstring(L, g->fileName->data(), g->fileName->size());
  rawSetGlobal(L, "script_file");
  lua_pushlstring(L, g->control->data(), g->control->size());
  rawSetGlobal(L, "control_string");
  return 0;
}

// Reads whether the script asked to keep its state (the boolean true only),
// then collects every object the script no longer references.
int finishRun(lua_State *L)
{
  bool *keep = static_cast<bool *>(lua_touserdata(L, 1));
  lua_pushliteral(L, "enable_variable_cache");
  lua_rawget(L, LUA_GLOBALSINDEX);
  *keep = lua_isboolean(L, -1) && lua_toboolean(L, -1);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// A budget for the script's states, which counts each class instance with
// what the binding keeps beside its userdata.
LuaMemoryBudget *newBudget()
{
  LuaMemoryBudget *budget = new LuaMemoryBudget();
  budget->countBeside(LuaValueCost::InstanceBlock, LuaValueCost::InstanceBeside);
  return budget;
}

} // namespace

Script::Script(const std::string &fileName, const HostRef &host)
  : m_Tweaks(new TweakSet()),
    m_FileName(fileName),
    m_Folder(Cadmo::System::File::extractPath(fullPath(fileName)) + "/"),
    m_Memory(newBudget()),
    m_Host(host)
{
}

Script::Script(const Script &other, bool cloneRoot)
  : m_Tweaks(new TweakSet()),
    m_FileName(other.m_FileName),
    m_Folder(other.m_Folder),
    m_TrackedFiles(other.m_TrackedFiles),
    m_Memory(newBudget()),
    m_Host(other.m_Host)
{
  if (cloneRoot && !other.m_Root.isNull()) {
    m_Root = Holder(other.m_Root->clone());
  }
}

Script::~Script()
{
  closeLuaState();
}

Script *Script::clone() const { return new Script(*this, true); }

void Script::closeLuaState()
{
  if (m_LuaState == nullptr) {
    return;
  }
  lua_State *L = m_LuaState;
  m_LuaState = nullptr;
  // Closing collects every Lua object, which releases the nodes they held, and
  // runs the script's finalisers: bounded by the run's time.
  std::string tooLong;
  LuaRunLimits limits;
  if (!m_Host.isNull()) {
    m_Host->unregisterState(L);
    tooLong = tooLongMessage(m_Host->secondsLimit());
    limits = runLimits(m_Host->secondsLimit(), tooLong, m_FileName, m_CurrentLine);
  }
  luaBoundedClose(L, limits, m_Memory.get());
}

namespace {

// A scene's file name as messages show it: a control character (a line end,
// a terminal's escape) written as an escape, never sent raw.
std::string shownName(const std::string &name)
{
  return Cadmo::CppHelpers::escapedControls(name);
}

// A Lua message, with the scene's file name (Lua names the chunk by it) shown
// escaped.
std::string shownNames(std::string message, const std::string &name)
{
  const std::string shown = shownName(name);
  if (name.empty() || shown == name) {
    return message;
  }
  for (size_t at = message.find(name); at != std::string::npos; at = message.find(name, at + shown.size())) {
    message.replace(at, name.size(), shown);
  }
  return message;
}

} // namespace

bool Script::run()
{
  // Numbers in the script's texts follow the C locale, whatever the host set.
  const Cadmo::CppHelpers::CLocaleScope cLocale;
  clearEmitted();
  m_Root = Holder(new CSGTree());
  m_HasErrors = false;
  m_ErrorMessage.clear();
  m_CurrentLine = -1;
  m_ErrorLine = -1;

  m_TrackedFiles.clear();
  m_TrackedFiles[m_FileName] = fileTime(m_FileName);

  m_NodeLines.clear();
  m_Clones.clear();
  m_Tweaks->beginRun();
  m_Log.clear();

  // A Script without a host cannot run: "Invalid pointer !" before any state
  // is made.
  ScriptHost &host = *m_Host;
  if (m_LuaState == nullptr || !m_KeepState) {
    closeLuaState();
    lua_State *L = m_Memory->newState();
    if (L == nullptr) {
      throw Cadmo::Errors::Fatal("[script] cannot create a Lua state (out of memory)");
    }
    m_LuaState = L;
    host.registerState(L, this);
    initLuaState(L, m_Folder, host.allowIoAndOs());
    for (const ScriptHost::Binder &binder : host.binders()) {
      binder(L); // an empty binder throws std::bad_function_call
    }
  }
  lua_State *L = m_LuaState;
  // Whatever earlier runs of a kept state left on the stack goes.
  lua_settop(L, 0);

  if (!g_VersionLogged) {
    g_VersionLogged = true;
    std::wstring version;
    decodeUtf8(std::string("Korvan version ") + __DATE__ + " " + __TIME__ + "\n", version);
    m_Log.push_back(version);
  }

  // The bounds of the Lua code of this run. Under a memory limit, what the
  // process holds past the charges (the renderer's and the allocator's
  // working memory) must not hang on the order its threads ran in: large
  // blocks go back to the system once freed.
  m_Memory->setLimit(host.memoryLimit());
  if (host.memoryLimit() != 0) {
    Cadmo::Memory::mapLargeBlocksApart();
  }
  const std::string tooLong = tooLongMessage(host.secondsLimit());
  const LuaRunLimits limits = runLimits(host.secondsLimit(), tooLong, m_FileName, m_CurrentLine);
  const auto boundedCall = [L, &limits, this](int nargs, int nresults) {
    return luaBoundedCall(L, nargs, nresults, limits, m_Memory.get(), &Script::lineHook, LUA_MASKLINE);
  };
  // A C function of this file with one light userdata, as a bounded call.
  const auto boundedCFunction = [L, &boundedCall](lua_CFunction f, const void *data, int nresults) {
    lua_pushcfunction(L, f);
    lua_pushlightuserdata(L, const_cast<void *>(data));
    return boundedCall(1, nresults);
  };

  const std::string control = host.controlString();
  RunGlobals globals{&m_FileName, &control};
  if (boundedCFunction(&publishGlobals, &globals, 0) != 0) {
    reportLuaError(L);
    return true;
  }

  SceneChunk scene{&m_FileName};
  try {
    const std::string folder = ScriptHost::libraryFolder();
    for (const std::string &name : host.libraryNames()) {
      std::string path = folder + name;
      if (Cadmo::System::File::exists(path)) {
        std::cerr << "Found library " << path << "\n";
        if (boundedCFunction(&loadFile, &path, 1) == 0) {
          boundedCall(0, LUA_MULTRET);
        }
      } else {
        std::cerr << "Did NOT find library " << path << "\n";
      }
    }
    int status = boundedCFunction(&loadScene, &scene, 1);
    if (status == 0) {
      status = boundedCall(0, LUA_MULTRET);
    }
    if (status != 0) {
      reportLuaError(L);
      return true;
    }
  } catch (const Cadmo::Errors::Fatal &e) {
    reportFatal(e.message());
    return true;
  }

  if (m_Emitted.empty()) {
    m_HasErrors = true;
    m_ErrorMessage = "No emitted primitive! Scene is empty.";
    // Named at the scene's last line of code.
    m_ErrorLine = scene.lastLine;
    std::cerr << red;
    if (m_ErrorLine > 0) {
      std::cerr << shownName(m_FileName) << ", line " << m_ErrorLine << ":\n";
    }
    std::cerr << m_ErrorMessage << "\n" << gray;
    return true;
  }

  bool keep = false;
  if (boundedCFunction(&finishRun, &keep, 0) != 0) {
    reportLuaError(L);
    return true;
  }
  m_KeepState = keep;
  m_Root = buildScene();
  return false;
}

void Script::reportLuaError(lua_State *L)
{
  m_ErrorLine = currentLine();
  // The binding's list of native signatures is said in the scene's words.
  std::string message = shownNames(describeArgumentError(luaErrorText(L)), m_FileName);
  std::cerr << red;
  if (m_ErrorLine > 0 && message.find("[dofile]") == std::string::npos) {
    std::cerr << shownName(m_FileName) << ", line " << m_ErrorLine << ":\n";
  } else {
    message = spellOutLuaPosition(message);
  }
  m_ErrorMessage = message;
  std::cerr << yellow << message << gray;
  clearEmitted();
  m_HasErrors = true;
}

void Script::reportFatal(const char *message)
{
  clearEmitted();
  m_ErrorMessage = message;
  m_ErrorLine = -1;
  std::cerr << yellow << message << "\n" << gray;
  m_HasErrors = true;
}

void Script::clearEmitted()
{
  m_Emitted.clear();
  m_EmittedMemory.clear();
}

Script::Holder Script::buildScene() const
{
  std::vector<Holder> brushes;
  for (const auto &[brush, shapes] : m_Emitted) {
    brushes.push_back(makeBrush(makeUnion(shapes), brush));
  }
  return makeUnion(brushes);
}

void Script::setNodeLine(const Holder &node, int32_t line)
{
  if (node.isNull()) {
    return;
  }
  m_NodeLines.emplace(node->uniqueId(), line);
}

int32_t Script::nodeLine(const Holder &node) const
{
  if (node.isNull()) {
    return -1;
  }
  auto it = m_NodeLines.find(node->uniqueId());
  return it == m_NodeLines.end() ? -1 : it->second;
}

void Script::registerClone(const Holder &key, const Holder &other)
{
  if (key.isNull()) {
    return;
  }
  m_Clones[key->uniqueId()].push_back(other);
}

void Script::reportNodeError(const Holder &node, const std::string &message)
{
  m_HasErrors = true;
  m_ErrorLine = nodeLine(node);
  m_ErrorMessage = message;
  std::cerr << yellow << message << gray;
}

void Script::trackFile(const std::string &path)
{
  if (!Cadmo::System::File::exists(path)) {
    return;
  }
  m_TrackedFiles.emplace(path, fileTime(path));
}

Script::LoadedFile &Script::loadedFileEntry(const std::string &path)
{
  auto it = m_LoadedFiles.find(path);
  if (it == m_LoadedFiles.end()) {
    LoadedFile entry;
    entry.path = path;
    entry.time = fileTime(path);
    return m_LoadedFiles.emplace(path, std::move(entry)).first->second;
  }
  if (fileChanged(path, it->second.time)) {
    it->second.shape = Holder();
    it->second.memory.reset();
  }
  return it->second;
}

bool Script::needsReload()
{
  if (m_TrackedFiles.empty()) {
    return true;
  }
  bool changed = false;
  for (auto &[path, time] : m_TrackedFiles) {
    if (fileChanged(path, time)) {
      changed = true;
    }
  }
  if (changed) {
    m_Tweaks->clearTweaks();
  }
  return changed;
}

uint64_t Script::fileTime(const std::string &path)
{
  uint64_t time = 0;
  openedFileTime(path, time);
  return time;
}

bool Script::fileChanged(const std::string &path, uint64_t &storedTime)
{
  uint64_t now = 0;
  if (!openedFileTime(path, now)) {
    return false;
  }
  if (now == storedTime) {
    return false;
  }
  storedTime = now;
  std::cerr << "[script] detected change in " << path << "\n";
  return true;
}

bool Script::decodeUtf8(const std::string &text, std::wstring &out)
{
  out.clear();
  out.reserve(text.size());
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
  const unsigned char *end = p + text.size();
  while (p < end) {
    unsigned char c = *p++;
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (end - p < extra) {
      return false;
    }
    for (int i = 0; i < extra; ++i) {
      unsigned char d = *p++;
      if ((d & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    out.push_back(wchar_t(cp));
  }
  return true;
}

void Script::lineHook(lua_State *L, lua_Debug *ar)
{
  if (ar->event == LUA_HOOKCOUNT) {
    luaCheckRunLimits(L);
    return;
  }
  if (ar->currentline != 0) {
    Script *script = ScriptHost::scriptOf(L);
    if (script != nullptr) {
      script->m_CurrentLine.store(ar->currentline, std::memory_order_relaxed);
    }
  }
  luaCheckRunLimitsSoon(L);
}

void Script::initLuaState(lua_State *L, const std::string &folder, bool allowIoAndOs)
{
  setupLuaState(L, folder, allowIoAndOs, &Script::lineHook);
}

// ---- the script node ------------------------------------------------------------

namespace {

// The tree visitors copy a script node with a Script of its own (made without
// the root: the copied scene is attached through getChild) and open its text
// with the file name.
void registerScriptKind()
{
  static std::once_flag s_Once;
  std::call_once(s_Once, [] {
    CSGTreeForeignKind kind;
    kind.shallowCopy = [](CSGTree &node) -> CSGTree * {
      CSGTree_script *s = dynamic_cast<CSGTree_script *>(&node);
      if (s == nullptr) {
        return nullptr;
      }
      CSGTree_script *copy = new CSGTree_script(s->fileName(), s->script().host());
      copy->setScript(CSGTree_script::ScriptRef(new Script(s->script(), false)));
      return copy;
    };
    kind.openingText = [](CSGTree &node, std::string &opening) {
      CSGTree_script *s = dynamic_cast<CSGTree_script *>(&node);
      if (s == nullptr) {
        return false;
      }
      opening = "<script:" + s->fileName() + ">(";
      return true;
    };
    registerForeignKind(kind);
  });
}

} // namespace

CSGTree_script::CSGTree_script(const std::string &fileName, const Script::HostRef &host)
  : m_FileName(fileName), m_Script(new Script(fileName, host))
{
  registerScriptKind();
}

CSGTree_script::~CSGTree_script() = default;

CSGTree *CSGTree_script::clone() const
{
  Script &own = *m_Script;
  // Before the first run there is no root to copy.
  (void)*own.root();
  CSGTree_script *copy = new CSGTree_script(m_FileName, own.host());
  copy->setTransform(m_Transform);
  try {
    copy->setScript(ScriptRef(own.clone()));
  } catch (...) {
    delete copy;
    throw;
  }
  return copy;
}

void CSGTree_script::collectChildren(std::vector<Holder> &children) const
{
  children.push_back(m_Script->root());
}

std::string CSGTree_script::typeTag() const
{
  return "<script>";
}

std::string CSGTree_script::toString() const
{
  return "<script:" + m_FileName + ">(" + m_Script->root()->toString() + ")";
}

CSGTree::Box CSGTree_script::bbox() const
{
  return m_Script->root()->bbox();
}

bool CSGTree_script::needsReload()
{
  return m_Script->needsReload();
}

void CSGTree_script::reload()
{
  std::cerr << "[script] reloading " << shownName(m_FileName) << "\n";
  if (m_Script->run()) {
    CADMO_ASSERT(m_Script->hasErrors());
    std::cerr << red << "\n"
              << "Error executing " << shownName(m_FileName) << gray << "\n";
  }
}

bool CSGTree_script::hasErrors() const
{
  return m_Script->hasErrors();
}

bool CSGTree_script::isPrimitive() const
{
  return false;
}

int CSGTree_script::getNumChildren() const
{
  return 1;
}

CSGTree::Holder &CSGTree_script::getChild(int i)
{
  return i == 0 ? m_Script->root() : emptyHolder();
}

int32_t CSGTree_script::nodeLine(const Holder &node) const
{
  return script().nodeLine(node);
}

void CSGTree_script::markFailed()
{
  script().setHasErrors(true);
}

void CSGTree_script::reportNodeError(const Holder &node, const std::string &message)
{
  script().reportNodeError(node, message);
}
