// Script: one Lua scene script and what its last run produced: the Lua state it
// runs in, the shapes emitted per brush (0 to 255), the scene root built from
// them, the script line at which each node was made, the files it read, its
// error and its output log. Scene units are millimetres.
#pragma once

#include "CSGTree.h"
#include "NodeErrorSink.h"
#include "ScriptHost.h"
#include "TweakSet.h"

#include "LuaLimits.h"

#include "Cadmo/CppHelpers/UniqueID.h"
#include "Cadmo/Memory/Pointer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
struct lua_Debug;

class Script
{
public:
  using Holder = CSGTree::Holder;
  using HostRef = Cadmo::Memory::Pointer::AutoPtr<ScriptHost>;

  // A shape loaded from a file, kept from run to run until the file changes.
  struct LoadedFile
  {
    std::string path;
    uint64_t time = 0; // last-write time when made or refreshed; 0 when unreadable
    Holder shape;      // empty until the caller stores the loaded shape
    // The charge of the shape's native data in the script's budget, when its
    // maker charged it: held as long as the entry keeps the shape.
    std::shared_ptr<const LuaMemoryBudget::Charge> memory;
  };

  struct IdLess
  {
    bool operator()(const _UniqueID &a, const _UniqueID &b) const { return _UniqueID::compare(a, b) < 0; }
  };
  using NodeLines = std::map<_UniqueID, int32_t, IdLess>;
  using Clones = std::map<_UniqueID, std::vector<Holder>, IdLess>;
  using EmittedShapes = std::map<int32_t, std::vector<Holder>>;

  // Does not run the script. The folder is the folder of the file's full path
  // with a trailing "/".
  Script(const std::string &fileName, const HostRef &host);
  // File name, folder, host and tracked files of 'other'; its root cloned when
  // 'cloneRoot' is set (else empty). Everything else starts afresh.
  Script(const Script &other, bool cloneRoot);
  virtual ~Script();
  Script(const Script &) = delete;
  Script &operator=(const Script &) = delete;

  // A copy made with the root cloned.
  virtual Script *clone() const;

  // Runs the script. Returns true when the run FAILED, false on success.
  bool run();

  bool hasErrors() const { return m_HasErrors; }
  // Marks the script as failed (or not) without a message, for failures found
  // after the run (a GPU program of one of its shapes).
  void setHasErrors(bool hasErrors) { m_HasErrors = hasErrors; }
  const std::string &errorMessage() const { return m_ErrorMessage; }
  int32_t errorLine() const { return m_ErrorLine; }
  Holder &root() { return m_Root; }
  HostRef host() const { return m_Host; }
  // The union of one brush node per brush with emitted shapes (the root is not
  // changed).
  Holder buildScene() const;

  const std::string &fileName() const { return m_FileName; }
  const std::string &folder() const { return m_Folder; }
  lua_State *luaState() const { return m_LuaState; }
  bool keepState() const { return m_KeepState; }
  TweakSet &tweaks() { return *m_Tweaks; }

  // Book-keeping of the scene functions.
  int32_t currentLine() const { return m_CurrentLine.load(std::memory_order_relaxed); }
  void recordNodeLine(const Holder &node) { setNodeLine(node, currentLine()); }
  // Keeps the first line recorded for a node.
  void setNodeLine(const Holder &node, int32_t line);
  // -1 for a node without a line.
  int32_t nodeLine(const Holder &node) const;
  void registerClone(const Holder &key, const Holder &other);
  const Clones &clones() const { return m_Clones; }
  const NodeLines &nodeLines() const { return m_NodeLines; }
  // A node of this script failed later (in a GPU engine): marks the script as
  // failed at the node's line and shows the message.
  void reportNodeError(const Holder &node, const std::string &message);

  // The memory a shape's native data is charged in the script's budget with
  // (LuaMemoryBudget::Charge), held by its Lua values and, once emitted, by the
  // brush too.
  using MemoryCharge = std::shared_ptr<const LuaMemoryBudget::Charge>;
  // Appends the shape (shared) to the list of the brush, and its charge, when
  // it has one. The brush is checked by the caller.
  void emitShape(int32_t brush, const Holder &shape, const MemoryCharge &memory = MemoryCharge())
  {
    m_Emitted[brush].push_back(shape);
    if (memory) {
      m_EmittedMemory[brush].push_back(memory);
    }
  }
  const EmittedShapes &emittedShapes() const { return m_Emitted; }
  // Releases the shapes of the brush; the brush keeps its (now empty) list,
  // made when absent. The brush is checked by the caller.
  void clearBrush(int32_t brush)
  {
    m_Emitted[brush].clear();
    m_EmittedMemory.erase(brush);
  }

  // Tracks an existing file (first time kept); a missing file is ignored.
  void trackFile(const std::string &path);
  const std::map<std::string, uint64_t> &trackedFiles() const { return m_TrackedFiles; }
  // The entry of the path, made when new, refreshed (shape emptied) when the
  // file changed since.
  LoadedFile &loadedFileEntry(const std::string &path);
  // True when the script never ran or a tracked file changed (every file is
  // tested; a change also forgets the tweaks).
  bool needsReload();

  // Lines of the run's output (the version line, what print wrote).
  const std::deque<std::wstring> &log() const { return m_Log; }
  void appendToLog(const std::wstring &line) { m_Log.push_back(line); }
  // Decodes UTF-8 into wide characters; false when the text is not valid UTF-8.
  static bool decodeUtf8(const std::string &text, std::wstring &out);

  // The last-write time of the file, 0 when it cannot be opened.
  static uint64_t fileTime(const std::string &path);
  // Change test: false when the file cannot be opened; otherwise, when its time
  // differs from 'storedTime', updates it, reports the change and returns true.
  static bool fileChanged(const std::string &path, uint64_t &storedTime);

  // Prepares a new state: luabind, the standard libraries (os and io only when
  // allowed; without them native code and binary chunks are refused too), the
  // handler turning Cadmo::Errors::Fatal into Lua errors, the line hook, the
  // global Path and the font binder.
  static void initLuaState(lua_State *L, const std::string &folder, bool allowIoAndOs);
  // Stores the executed line in the Script of L; stops a run that passed its
  // bounds (the host's time and memory, the user's interrupt): on count
  // events, and on lines once the run is past its time or interrupted.
  static void lineHook(lua_State *L, lua_Debug *ar);

private:
  void closeLuaState();
  void clearEmitted();
  void reportLuaError(lua_State *L);
  void reportFatal(const char *message);

  std::unique_ptr<TweakSet> m_Tweaks;
  std::string m_FileName;
  std::string m_Folder;
  std::map<std::string, uint64_t> m_TrackedFiles;
  std::map<std::string, LoadedFile> m_LoadedFiles;
  // Atomic: the watchdog of a stuck run reads it from its own thread.
  std::atomic<int32_t> m_CurrentLine{-1};
  NodeLines m_NodeLines;
  Clones m_Clones;
  EmittedShapes m_Emitted;
  std::map<int32_t, std::vector<MemoryCharge>> m_EmittedMemory;
  Holder m_Root;
  // Counts the memory of the Lua state; made with the Script, outlives the state.
  std::unique_ptr<LuaMemoryBudget> m_Memory;
  lua_State *m_LuaState = nullptr;
  bool m_HasErrors = false;
  std::string m_ErrorMessage;
  int32_t m_ErrorLine = -1;
  bool m_KeepState = false;
  std::deque<std::wstring> m_Log;
  HostRef m_Host;
};

// CSGTree_script: a Lua scene script inside the scene tree. Its one child is
// the root its Script built in the last run (the Script's own holder, so a new
// run replaces the child); until the first run the child holder is empty. The
// GPU engines report the failures of its nodes to it as their NodeErrorSink.
class CSGTree_script : public CSGTree, public NodeErrorSink
{
public:
  using ScriptRef = Cadmo::Memory::Pointer::AutoPtr<Script>;

  // Does not run the script.
  CSGTree_script(const std::string &fileName, const Script::HostRef &host);
  ~CSGTree_script() override;

  // Same file name and transform, the Script cloned with its root.
  CSGTree *clone() const override;
  // Appends a copy of the Script's root holder (empty before the first run).
  void collectChildren(std::vector<Holder> &children) const override;
  // "<script>"
  std::string typeTag() const override;
  // "<script:" + file name + ">(" + root + ")"
  std::string toString() const override;
  // The root's box; the node's own transform is not applied.
  Box bbox() const override;
  // True when the script never ran or a file it read changed since (the
  // children are not asked).
  bool needsReload() override;
  // Runs the script again; a failed run is reported on the error stream and
  // leaves an empty child, never an exception.
  void reload() override;
  bool hasErrors() const override;
  bool isPrimitive() const override;
  int getNumChildren() const override;
  // Index 0: the Script's root holder (assignable); else the shared empty one.
  Holder &getChild(int i) override;

  const std::string &fileName() const { return m_FileName; }
  // Throws "Invalid pointer !" for a node without its Script.
  Script &script() const { return *m_Script; }
  ScriptRef scriptRef() const { return m_Script; }
  // Replaces the Script (the tree copy gives the copy a Script of its own).
  void setScript(const ScriptRef &script) { m_Script = script; }

  // NodeErrorSink, answered by the Script (Fatal "Invalid pointer !" for a
  // node without its Script): its node lines, setHasErrors(true) and
  // reportNodeError.
  int32_t nodeLine(const Holder &node) const override;
  void markFailed() override;
  void reportNodeError(const Holder &node, const std::string &message) override;

private:
  std::string m_FileName;
  ScriptRef m_Script;
};
