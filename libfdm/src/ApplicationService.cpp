// ApplicationService: the base service's texts and operations.
#include "ApplicationService.h"

#include <utility>

#include "ApplicationServiceProcessor.h"
#include "CSGTree.h"

// Supplies the defaults of an abstract service: prepareLaunch stays pure, and launch starts
// nothing. The text getters return copies of protected fields, so later setter calls don't alter
// strings already handed out.
ApplicationService::ApplicationService(ApplicationServiceHost *application) : m_Application(application) {}

ApplicationService::~ApplicationService() = default;

// Moving the tree into a local drops its reference at the return; if that was the last one, the
// whole unshared tree is destroyed here.
ApplicationService::ProcessorPtr ApplicationService::launch(TreePtr tree, std::string outputFile)
{
  // The arguments are released on return.
  TreePtr released = std::move(tree);
  std::string unused = std::move(outputFile);
  return ProcessorPtr();
}

std::string ApplicationService::name() const { return m_Name; }
std::string ApplicationService::title() const { return m_Title; }
std::string ApplicationService::description() const { return m_Description; }
std::string ApplicationService::category() const { return m_Category; }
std::string ApplicationService::extension() const { return m_Extension; }

void ApplicationService::noOperation() {}

bool ApplicationService::serviceFlag() const { return false; }

void ApplicationService::drawSettingsPanel(bool &a, bool &b, bool &c, std::string &label)
{
  // Incoming values are overwritten unread.
  a = false;
  b = false;
  c = false;
  label = "Advanced";
}
