// MetricsAM: asset search and the catalogue of custom infillers (folders of
// "korvan-infillers" holding "shader.glsl" or "cells.png").
#include "MetricsAM.h"

#include <algorithm>
#include <iostream>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "ShaderParameterLine.h"

using Cadmo::Errors::Fatal;
namespace Console = Cadmo::System::Console;
namespace File = Cadmo::System::File;

namespace {

// folder + relative without doubling the separator between them.
std::string joinPath(const std::string &folder, const std::string &relative)
{
  // One of the two slashes is dropped only when both are there: "a/" and "/b" give "a/b". No
  // separator is added when both lack one.
  if (!folder.empty() && folder.back() == '/' && !relative.empty() && relative.front() == '/') {
    return folder + relative.substr(1);
  }
  return folder + relative;
}

} // namespace

// Candidates are gathered in order of precedence and the first that exists wins. When none does,
// 'path' keeps its old content.
bool MetricsAM::findAssetPath(const std::string &relative, std::string &path) const
{
  // Only folders the installation or the user gave: never the working folder
  // or its parents, whose programs and scripts would run.
  std::vector<std::string> candidates;
  if (!m_AssetFolder.empty()) {
    candidates.push_back(joinPath(m_AssetFolder, relative));
  }
  candidates.push_back(joinPath(m_SettingsFolder, relative));
  for (const std::string &folder : m_AssetSearchFolders) {
    if (!folder.empty()) {
      candidates.push_back(joinPath(folder, relative));
    }
  }
  // The ".." is joined directly to 'relative', which is why that must start with "/":
  // "/korvan-infillers" becomes "../korvan-infillers".
  candidates.push_back(Cadmo::System::executableRelativePath(".." + relative));
  for (const std::string &candidate : candidates) {
    if (File::exists(candidate)) {
      path = candidate;
      return true;
    }
  }
  std::cerr << Console::red << "Cannot find path for " << relative << Console::gray << std::endl;
  return false;
}

// An infill type is the built-in count plus a position in these lists, so adding or removing a
// folder can shift the types of those sorted after it. Both lists stay empty when the search
// fails.
void MetricsAM::listInfillers()
{
  // The kind list runs parallel to the catalogue: both are rebuilt.
  m_InfillerNamesAndLocations.clear();
  m_InfillerKinds.clear();

  std::string found;
  if (!findAssetPath("/korvan-infillers", found)) {
    std::cout << "MetricsAM::listInfillers() Cannot find directory korvan-infillers/" << std::endl;
    std::cerr << Console::red << "Cannot find directory korvan-infillers/" << Console::gray
              << std::endl;
    return;
  }
  const std::string folder = found.back() == '/' ? found : found + "/";
  std::vector<std::string> entries;
  if (File::exists(folder)) {
    File::listDirectories(folder, entries);
  }
  // The order decides the infill-type numbers: sorted by name, byte-wise.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::string &e) { return e == "." || e == ".."; }),
                entries.end());
  std::sort(entries.begin(), entries.end());
  if (entries.empty()) {
    std::cout << "MetricsAM::listInfillers() Cannot find any infiller in directory korvan-infillers/"
              << std::endl;
    std::cerr << Console::yellow << "Cannot find any infiller in directory korvan-infillers/"
              << Console::gray << std::endl;
    return;
  }
  for (const std::string &name : entries) {
    std::cout << "Found infiller " << name << std::endl;
    const std::string location = folder + name;
    // The shader test comes first, so a folder holding both files is listed as a shader infiller.
    if (File::exists(location + "/shader.glsl")) {
      try {
        // Runs before anything is appended, so a throw leaves the folder out of both lists.
        addShaderInfillerParameters(location + "/shader.glsl", name);
      } catch (const Fatal &) {
        // A program that cannot be read (a folder, no permission) offers nothing.
        std::cerr << Console::yellow << "Custom infiller in '" << location << "' ommitted"
                  << Console::gray << std::endl;
        continue;
      }
      m_InfillerKinds.emplace_back(name, int32_t(e_ShaderInfiller));
    } else if (File::exists(location + "/cells.png")) {
      m_InfillerKinds.emplace_back(name, int32_t(e_CellImageInfiller));
    } else {
      std::cerr << Console::yellow << "Custom infiller in '" << location << "' ommitted"
                << Console::gray << std::endl;
      continue;
    }
    // Reached only after a kind was appended; skipped folders leave the loop body earlier. This
    // keeps one index valid for the same folder in both lists.
    m_InfillerNamesAndLocations.emplace_back(name, location);
  }
}

void MetricsAM::addShaderInfillerParameters(const std::string &programPath,
                                            const std::string &infillerName)
{
  if (!File::exists(programPath)) {
    throw Fatal("[MetricsAM::addShaderInfillerParameters] missing infiller program '%s'",
                programPath.c_str());
  }
  // The entry is created before any line is matched, so a shader without parameters still gets an
  // empty map.
  auto &parameters = m_ShaderInfillerParameters[infillerName];
  const std::string program = Cadmo::System::loadFileIntoString(programPath);
  size_t start = 0;
  // At the last line 'end' is the text's size and 'start' becomes one more, which ends the loop. A
  // last line without a line break is therefore still read.
  while (start <= program.size()) {
    size_t end = program.find('\n', start);
    if (end == std::string::npos) {
      end = program.size();
    }
    const std::string line = program.substr(start, end - start);
    start = end + 1;
    ShaderParameterLine m;
    // The plain text search spares most work: only lines containing "ui_" go to the matcher.
    if (line.find("ui_") == std::string::npos || !matchShaderParameterLine(line, m)) {
      continue;
    }
    std::string text = m.description;
    // Turns a backslash followed by "n", as typed in the shader's comment, into a real line break.
    // The search resumes just after the inserted character.
    for (size_t p = text.find("\\n"); p != std::string::npos; p = text.find("\\n", p + 1)) {
      text.replace(p, 2, "\n");
    }
    ShaderParameter parameter;
    parameter.description = "- Infiller " + infillerName + " -\n\n" + text;
    parameter.default_text = m.default_text;
    // Any type other than "bool" and "int" is recorded as a float.
    parameter.type = m.type == "bool" ? e_Bool : (m.type == "int" ? e_Int : e_Float);
    // A name declared twice keeps its last declaration.
    parameters[m.name] = parameter;
  }
}

std::string MetricsAM::infillerName(int32_t infillType) const
{
  // With 10 built-in infillers, type 12 gives index 2, the third folder. The subtraction is done
  // in 64 bits so that extreme types cannot overflow. Built-in types and those past the catalogue
  // give an empty name.
  const int64_t i = int64_t(infillType) - m_NumBuiltinInfillers;
  if (i < 0 || i >= int64_t(m_InfillerKinds.size())) {
    return std::string();
  }
  return m_InfillerKinds[size_t(i)].first;
}

std::string MetricsAM::infillerLocation(int32_t infillType) const
{
  const int64_t i = int64_t(infillType) - m_NumBuiltinInfillers;
  if (i < 0 || i >= int64_t(m_InfillerNamesAndLocations.size())) {
    throw Fatal("[MetricsAM::infillerLocation] infill type %d is not a custom infiller", infillType);
  }
  return m_InfillerNamesAndLocations[size_t(i)].second;
}

// Types fall into three consecutive ranges: built-in, catalogue, plugin. With 10 built-in
// infillers and 3 folders these are below 10, 10 to 12, and 13 upwards.
int32_t MetricsAM::infillerKind(int32_t infillType) const
{
  if (infillType < m_NumBuiltinInfillers) {
    return e_BuiltinInfiller;
  }
  const int64_t i = int64_t(infillType) - m_NumBuiltinInfillers;
  if (i < int64_t(m_InfillerKinds.size())) {
    return m_InfillerKinds[size_t(i)].second;
  }
  return e_PluginInfiller;
}

// True for the whole catalogue range, cell-image folders included; infillerKind tells the two
// apart.
bool MetricsAM::isShaderInfiller(int32_t infillType) const
{
  return infillType >= m_NumBuiltinInfillers &&
         int64_t(infillType) < int64_t(m_NumBuiltinInfillers) + int64_t(m_InfillerNamesAndLocations.size());
}

// There is no upper limit: any type past the catalogue counts as a plugin, whether or not one
// exists for it.
bool MetricsAM::isPluginInfiller(int32_t infillType) const
{
  return int64_t(infillType) >= int64_t(m_NumBuiltinInfillers) + int64_t(m_InfillerNamesAndLocations.size());
}
