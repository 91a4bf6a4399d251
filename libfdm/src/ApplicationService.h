// ApplicationService: a named job of the application that turns the brushes of
// the scene into an output file. A service is itself a settings container (its
// registry is the one virtual EnumerableSettings base) and makes the runs
// (ApplicationServiceProcessor) that the caller steps.
#pragma once

#include <string>

#include "Cadmo/Memory/Pointer.h"
#include "DHAutoPtr.h"
#include "EnumerableSettings.h"

class ApplicationServiceProcessor;
class CSGTree;
class ApplicationServiceHost;

class ApplicationService : public virtual EnumerableSettings
{
public:
  using ProcessorPtr = Cadmo::Memory::Pointer::AutoPtr<ApplicationServiceProcessor>;
  using TreePtr = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>;

  // 'application' owns the service and outlives it; it is not owned here.
  explicit ApplicationService(ApplicationServiceHost *application);
  ~ApplicationService() override;

  // ---- virtual operations of ApplicationService, in this order ----
  // A started run over the tree writing 'outputFile' (empty: no file); an
  // empty pointer here.
  virtual ProcessorPtr launch(TreePtr tree, std::string outputFile);
  virtual std::string name() const;
  virtual std::string title() const;
  virtual std::string description() const;
  virtual std::string category() const;
  // Extension of the output file, without the dot.
  virtual std::string extension() const;
  virtual void prepareLaunch() = 0;
  virtual void noOperation();
  virtual bool serviceFlag() const;
  // Sets the three flags to false and the label to "Advanced".
  virtual void drawSettingsPanel(bool &a, bool &b, bool &c, std::string &label);

  // The application, through what its services use of it.
  ApplicationServiceHost *application() const { return m_Application; }
  // The interface descriptions replace the title and the description.
  void setTitle(const std::string &title) { m_Title = title; }
  void setDescription(const std::string &description) { m_Description = description; }

protected:
  ApplicationServiceHost *m_Application;
  std::string m_Name = "NoService";
  std::string m_Title = "No Name";
  std::string m_Description = "No Description";
  std::string m_Category = "No Group";
  std::string m_Extension;
};
