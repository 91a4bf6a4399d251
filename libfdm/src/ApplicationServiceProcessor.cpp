// ApplicationServiceProcessor: the base run and its step driver.
#include "ApplicationServiceProcessor.h"

#include <utility>

#include "CSGTree.h"

ApplicationServiceProcessor::ApplicationServiceProcessor(ApplicationService *service, const std::string &outputFile)
    : m_Service(service), m_OutputFile(outputFile)
{
}

ApplicationServiceProcessor::~ApplicationServiceProcessor() = default;

void ApplicationServiceProcessor::onError(const Cadmo::Errors::Fatal &error) { throw error; }

void ApplicationServiceProcessor::noOperation() {}

bool ApplicationServiceProcessor::hasError() { return false; }

std::string ApplicationServiceProcessor::errorMessage() { return "unknown error"; }

bool ApplicationServiceProcessor::drawPanel() { return false; }

bool ApplicationServiceProcessor::processorFlag() { return true; }

// m_Current is read once per call and not assigned here, so the stage operations themselves must
// move the run on; until they do, each call repeats the same stage.
void ApplicationServiceProcessor::step()
{
  try {
    switch (m_Current) {
    case e_Slicing: {
      std::optional<SliceContours> contours = sliceStep();
      // An empty optional means slicing has more steps to go; the contours are passed on in the
      // same call that completes them.
      if (contours.has_value()) {
        prepareSlice(std::move(*contours));
      }
      break;
    }
    case e_Processing: {
      std::any layers = processStep();
      if (layers.has_value()) {
        setLayers(std::move(layers));
      }
      break;
    }
    case e_Writing:
      writeStep();
      break;
    default:
      break;
    }
  } catch (const Cadmo::Errors::Fatal &error) {
    // Other exception types pass straight through to the caller, and so does the Fatal unless
    // onError is overridden.
    onError(error);
  }
}
