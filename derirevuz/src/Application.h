// Application: the application object that owns the environment (settings and
// per-user preferences), the assets folder and the services. What is here is
// what the services call; the accessors are inline, so a service library can
// reach them without linking the application shell.
#pragma once

#include <string>
#include <utility>

#include "Cadmo/Memory/Pointer.h"
#include "Environment.h"

class Application
{
public:
  // 'preferencesFileName': the name of the preferences file in the per-user
  // folder; 'assetsDir': the folder searched first for assets.
  Application(std::string preferencesFileName, std::string assetsDir)
      : m_PreferencesFileName(std::move(preferencesFileName)), m_AssetsDir(std::move(assetsDir))
  {
    m_Environment = Cadmo::Memory::Pointer::AutoPtr<Environment>(new Environment(this, m_PreferencesFileName));
  }
  virtual ~Application() = default;

  Application(const Application &) = delete;
  Application &operator=(const Application &) = delete;

  Cadmo::Memory::Pointer::AutoPtr<Environment> getEnvironment() const { return m_Environment; }
  std::string getPreferencesFileName() const { return m_PreferencesFileName; }
  std::string getAssetsDir() const { return m_AssetsDir; }

protected:
  std::string m_PreferencesFileName;
  std::string m_AssetsDir;
  Cadmo::Memory::Pointer::AutoPtr<Environment> m_Environment;
};
