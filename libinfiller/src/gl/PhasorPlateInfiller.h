// PhasorPlateInfiller: the cellular infill of thin oriented walls ("plates")
// laid out by phasor noise. Two kernel sets on a coarse grid over the
// processing box (cells of 150 / minimum density mm) are built on the
// processor, uploaded as float texture buffers and phase-aligned by the
// compute program "phasoropt3D"; the phasor block of the cellular program
// sums them per pixel and colours plate and gap. Boxes and heights in mm.
#pragma once

#include "PhasorKernelSet.h"
#include "gl/CellularInfiller.h"

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/Memory/Pointer.h"

#include <memory>

class PhasorPlateInfiller : public CellularInfiller
{
public:
  // The image units of the kernel sets and the field buffers.
  enum ImageUnit { e_KernelsUnit = 1, e_KernelsOrthoUnit = 2, e_DensityUnit = 3, e_OrientationUnit = 4, e_DivUnit = 5 };
  // Passes of the phase alignment.
  static constexpr int OptimizePasses = 64;

  // One GPU field read by the phasor block (GL_R32F texels, x fastest).
  struct FieldBuffer
  {
    Cadmo::Memory::Pointer::AutoPtr<Cadmo::GLHelpers::GLTexBuffer> m_Buffer;
    float m_Val = 0.0f;
    Cadmo::Math::Tuple<int32_t, 3> m_Size = Cadmo::Math::Tuple<int32_t, 3>(0);
    Cadmo::Math::v3f m_WorldExtent = Cadmo::Math::v3f(0.0f);
    Cadmo::Math::v3f m_WorldCorner = Cadmo::Math::v3f(0.0f);
    float m_Min = 0.0f;
    float m_Max = 0.0f;
    int32_t m_Type = 0;

    // Takes the samples' fields and uploads their texels (a buffer of at
    // least one texel, so that every image unit has a texture).
    void upload(const Phasor::FieldSamples &samples);
  };

  // The compute program "phasoropt3D" and its parameters.
  class KernelProgram
  {
  public:
    Cadmo::GLHelpers::GLParameter u_Kernels;
    Cadmo::GLHelpers::GLParameter u_GridX;
    Cadmo::GLHelpers::GLParameter u_GridY;
    Cadmo::GLHelpers::GLParameter u_GridZ;
    Cadmo::GLHelpers::GLParameter u_Parity;
    Cadmo::GLHelpers::GLCompute m_Compute;

    void build();
    static std::string source();
  };

  // One kernel set on the GPU (256 bytes per cell, GL_R32F).
  class KernelBuffer : public Phasor::KernelSet
  {
  public:
    using Phasor::KernelSet::KernelSet;
    // Builds the kernels on the processor, uploads them and builds the program.
    void initKernels(const Cadmo::Math::v3f &gridSize, const Cadmo::Math::v3f &baseDir, int seed);
    // Aligns the phases: 64 passes of one work group per cell, each pass seeing
    // the phases written by the ones before. A pass runs the eight parity
    // classes of the cells one after another, so the phases do not depend on
    // the order of the work groups (nor on the renderer's threads).
    void optimize();
    // The floats of the GPU buffer (tests, diagnostics).
    std::vector<float> readBack() const;

    const Cadmo::GLHelpers::GLTexBuffer &buffer() const { return m_Buffer; }

  private:
    std::unique_ptr<KernelProgram> m_Program;
    Cadmo::GLHelpers::GLTexBuffer m_Buffer;
  };

  void setupContext_preCompile(CellularInfillerContext &context, int brush) override;
  void setupContext_preShader(CellularInfillerContext &context, int brush) override;
  int numPasses() override { return 1; }
  void setupContext_prePass(CellularInfillerContext &context, int pass, int slice, float z, int brush) override;

  // Keeps the processing box.
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  // The base's preparation, then, once per object, the field buffers and the
  // two optimised kernel sets. Fatal naming a missing setting.
  void prepareInfill(int brush) override;

  const Cadmo::Math::v3f &boxSize() const { return m_BoxSize; }
  const Cadmo::Math::v3f &boxMin() const { return m_BoxMin; }
  float kernelCellSize() const { return m_KernelCellSize; }
  const FieldBuffer &densityBuffer() const { return m_DensityBuffer; }
  const FieldBuffer &orientationBuffer() const { return m_OrientationBuffer; }
  const FieldBuffer &divBuffer() const { return m_DivBuffer; }
  const KernelBuffer *kernels() const { return m_Kernels.get(); }
  const KernelBuffer *kernelsOrtho() const { return m_KernelsOrtho.get(); }

private:
  EnumerableSettings::NfoPtr requireSetting(const char *prefix, int brush) const;

  Cadmo::Math::v3f m_BoxSize = Cadmo::Math::v3f(0.0f);
  Cadmo::Math::v3f m_BoxMin = Cadmo::Math::v3f(0.0f);
  float m_KernelCellSize = 0.0f;
  FieldBuffer m_DensityBuffer;
  FieldBuffer m_OrientationBuffer;
  FieldBuffer m_DivBuffer;
  Cadmo::Memory::Pointer::AutoPtr<KernelBuffer> m_Kernels;
  Cadmo::Memory::Pointer::AutoPtr<KernelBuffer> m_KernelsOrtho;
};
