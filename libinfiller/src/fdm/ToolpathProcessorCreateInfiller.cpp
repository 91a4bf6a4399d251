// ToolpathProcessor::createInfiller: lives with the infillers, so that the FDM
// library links the infiller interface only (not the patterns, the GPU
// infillers nor the plugin host); a global object of this archive installs it
// as the toolpath processor's creation of infillers (the archive is linked
// whole).
#include <string>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "CellularInfillerBase_fdm.h"
#include "CustomInfiller_fdm.h"
#include "FromImageLabelInfiller_fdm.h"
#include "HierarchicalInfiller_fdm.h"
#include "InfillerFDMHost.h"
#include "MetricsFDM.h"
#include "OptizorInfiller_fdm.h"
#include "PhasorPlateInfiller_fdm.h"
#include "PolyFoamInfiller_fdm.h"
#include "CurvedSlicingPlan.h"
#include "ProgressiveInfiller_fdm.h"
#include "ToolpathProcessor.h"

namespace {

enum BuiltinInfill
{
  e_Automatic = 0,
  e_Progressive = 1,
  e_Cubic = 2,
  e_Polyfoam = 3,
  e_Phasor = 4,
  e_Optizor = 5,
  e_NumBuiltin = 6
};

const char *const k_BuiltinNames[e_NumBuiltin] = {"Automatic", "Progressive", "Cubic", "Polyfoam", "Phasor", "Optizor"};

template <class T> ToolpathProcessor::CreatedInfiller created(T *infiller)
{
  return ToolpathProcessor::CreatedInfiller{ToolpathProcessor::InfillerPtr(infiller), infiller};
}

struct InstallCreation
{
  InstallCreation()
  {
    ToolpathProcessor::setInfillerCreator([](MetricsFDM &metrics, int32_t infillType, bool isField, int32_t) {
      return ToolpathProcessor::createInfiller(metrics, infillType, isField, ToolpathProcessor::planOfInfillers());
    });
  }
} g_InstallCreation;

} // namespace

ToolpathProcessor::CreatedInfiller ToolpathProcessor::createInfiller(MetricsFDM &metrics, int32_t infillType,
                                                                     bool isField, const SlicingPlan *plan)
{
  switch (infillType) {
  case e_Automatic:
    if (isField) {
      return created(new HierarchicalInfiller_fdm);
    }
    return created(new ProgressiveInfiller_fdm);
  case e_Progressive:
    if (isField) {
      return created(new VaryingInfiller_fdm);
    }
    return created(new ProgressiveInfiller_fdm);
  case e_Cubic:
    return created(new HierarchicalInfiller_fdm);
  case e_Polyfoam:
    return created(new PolyFoamInfiller_fdm);
  case e_Phasor:
    return created(new PhasorPlateInfiller_fdm);
  case e_Optizor: {
    const CurvedSlicingPlan *cplan = nullptr;
    if (metrics.curved_slicing) {
      cplan = dynamic_cast<const CurvedSlicingPlan *>(plan);
      CADMO_ASSERT(cplan != nullptr);
    }
    return created(new OptizorInfiller_fdm(cplan));
  }
  default:
    break;
  }
  if (metrics.isShaderInfiller(infillType)) {
    // A folder without a usable "shader.glsl" holds an image of cells; the
    // image infiller's own failure is the one reported.
    const std::string folder = metrics.infillerLocation(infillType);
    try {
      return created(new CustomInfiller_fdm(folder));
    } catch (...) {
    }
    return created(new FromImageLabelInfiller_fdm(folder));
  }
  if (!metrics.isPluginInfiller(infillType)) {
    throw Cadmo::Errors::Fatal("Infill type %d is neither a built-in, a folder nor a plugin infiller", int(infillType));
  }
  InfillerPtr infiller = metrics.createPluginInfiller(infillType);
  auto *host = dynamic_cast<InfillerFDMHost *>(infiller.get());
  CADMO_ASSERT(host != nullptr);
  return CreatedInfiller{infiller, host};
}
