// CellularInfillerContext: the GPU objects one cellular infiller keeps for one
// brush: the full-screen quad (clip coordinates), the program
// "libfdm_cellular_infiller", and the textures the infill kind binds, texture
// i on unit i. Settings reach the program through bindSettingUniforms.
#pragma once

#include "gl/CellularInfillerProgram.h"

#include "EnumerableSettings.h"

#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Memory/Pointer.h"

#include <string>
#include <vector>

class CellularInfillerContext
{
public:
  using Texture = Cadmo::GPUTex::Tex2D<Cadmo::Math::v4b>;
  using TexturePtr = Cadmo::Memory::Pointer::AutoPtr<Texture>;
  using Quad = Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos2>;

  CellularInfillerContext() = default;
  CellularInfillerContext(const CellularInfillerContext &) = delete;
  CellularInfillerContext &operator=(const CellularInfillerContext &) = delete;

  // Compiles and links the program with its present options and looks its
  // uniforms up (a GL exception when the text does not build).
  void buildProgram();
  // The two triangles covering clip space, uploaded once.
  void buildQuad();

  // Sets the five uniforms NAME, NAME_type, NAME_min_max, NAME_trl and
  // NAME_scl of a float setting (Fatal naming it for another type), looked up
  // now; the program must be bound. The texture itself is the caller's to
  // bind on 'unit'. Returns the encoding: 0 constant, 1 per layer, 2 field.
  int bindSettingUniforms(const std::string &name, int unit, const EnumerableSettings::NfoPtr &setting);
  // The 1024 x 1 per-layer texture of a setting.
  TexturePtr perLayerTexture(const EnumerableSettings::NfoPtr &setting) const;
  // The 512 x 512 mosaic texture of a setting's 64^3 field (Fatal naming the
  // setting and the field's sizes otherwise).
  TexturePtr fieldTexture(const EnumerableSettings::NfoPtr &setting) const;
  // Binds the uniforms of a density setting on the next texture unit and
  // appends its texture there: the per-layer texture, or the field's mosaic
  // with the painted byte in all four channels (none for a constant). Binds
  // and releases the program itself.
  void addDensityTexture(const std::string &name, const EnumerableSettings::NfoPtr &setting);
  // Binds m_Textures[unit] on texture unit 'unit' (linear magnification,
  // nearest minification); nothing when the entry is missing or empty.
  void bindTexture(int unit) const;

  // Released in the reverse order.
  Quad m_Quad;
  CellularInfillerProgram m_Program;
  std::vector<TexturePtr> m_Textures;
  TexturePtr m_AuxTexture;
};
