// Application::load: a file named by the user becomes a scene node.
#include "Application.h"

#include "CSGTree_handle.h"
#include "CSGTree_mesh.h"
#include "CSGTree_script.h"
#include "SceneMesh.h"
#include "View.h"

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/System/File.h"

#include <algorithm>
#include <cctype>
#include <iostream>

std::string Application::loadExtension(const std::string &fileName)
{
  std::string extension = Cadmo::System::File::extractExtension(fileName);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

Application::TreePtr Application::load(const std::string &fileName, bool *meshLoaded)
{
  const std::string extension = loadExtension(fileName);
  if (meshLoaded != nullptr) {
    *meshLoaded = false;
  }

  TreePtr result;
  if (Cadmo::Mesh::TriangleMeshFormatManager::instance().hasPlugin(extension.c_str())) {
    // A file that does not read names itself and its cause.
    t_MeshPtr mesh(Cadmo::Mesh::loadUserMeshFile<t_VertexData>(fileName.c_str()));
    const std::string key = "file," + fileName;
    TreePtr node(new CSGTree_mesh(mesh, key, false, key));
    result = TreePtr(new CSGTree_handle(fileName, node));
    if (meshLoaded != nullptr) {
      *meshLoaded = true;
    }
  } else if (extension == "lua") {
    // The name as messages show it: control characters escaped.
    const std::string shown = Cadmo::CppHelpers::escapedControls(fileName);
    std::cerr << "[Application::load] loading LUA file " << shown << std::endl;
    auto *node = new CSGTree_script(fileName, m_ScriptHost);
    result = TreePtr(node);
    if (!m_View.isNull()) {
      m_View->m_SceneUpdated = true;
    }
    // Runs the script; its errors are reported and leave the node in place.
    result->reload();
    if (!node->hasErrors()) {
      std::cerr << "[Application::load] file " << shown << " loaded" << std::endl;
    } else {
      // The run already showed its error: say which file it left without a scene.
      std::cerr << "[Application::load] file " << shown << " not loaded: its script failed";
      const int32_t line = node->script().errorLine();
      if (line > 0) {
        std::cerr << " at line " << line;
      }
      std::cerr << std::endl;
    }
  } else {
    std::cerr << "[Application::load] unknown file extension '" << Cadmo::CppHelpers::escapedControls(extension)
              << "', cannot load file" << std::endl;
    if (m_ServiceMode) {
      // A service-mode run has nothing to work on: it ends here.
      throw Cadmo::Errors::Fatal("[Application::load] cannot load '%s' in service mode",
                                 Cadmo::CppHelpers::escapedControls(fileName).c_str());
    }
  }

  if (!m_View.isNull()) {
    m_View->resetBedPlacement();
  }
  if (!m_Environment.isNull()) {
    m_Environment->setScriptPath(fileName);
  }
  return result;
}
