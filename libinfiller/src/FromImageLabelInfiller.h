// FromImageLabelInfiller: the infill drawn by the user as a colour image,
// "cells.png" of a folder of "korvan-infillers". Every colour labels a cell
// (R * 65536 + G * 256 + B) and the borders between differently coloured
// pixels are the infill lines. The image is one tile of "labeling_mm_per_pixel_"
// mm per pixel, repeated over the processing box from its corner and shifted
// back by the phase of the brush's "labeling_x_offset_mm_" and
// "labeling_y_offset_mm_"; the same pattern serves every layer. Integer points
// count "xy_mm_per_int" mm from the processing box's corner.
#pragma once

#include "Infiller.h"

#include <string>

class FromImageLabelInfiller : public virtual Infiller
{
public:
  // Fatal "Custom infiller image file 'cells.png' not found in <folder>" when
  // the folder has no "cells.png".
  explicit FromImageLabelInfiller(const std::string &folder);
  ~FromImageLabelInfiller() override;

  // The label of an 8-bit RGB pixel.
  static int32_t labelOf(uint8_t r, uint8_t g, uint8_t b) { return int32_t(r) * 65536 + int32_t(g) * 256 + b; }

  const std::string &imagePath() const { return m_ImagePath; }
  // One group per prepareInfill: the tiled borders, not clipped.
  const OutlineGroups &preparedGroups() const { return m_Prepared; }

  void setNumSlices(int numSlices) override;
  // Keeps x and y of the processing box's size.
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  // Loads the image (an 8-bit RGB one: else "[CustomInfiller] an error
  // ocurred processing image '<path>'" on the error stream and the loader's
  // Fatal), traces, simplifies and tiles its borders into one more group.
  void prepareInfill(int brush) override;
  void releaseContext(int brush) override;
  void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) override;
  // The prepared groups moved so that their minimum corner lies half a
  // nozzle (of the brush's infill extruder) inside the surfaces' minimum
  // corner, less the brush's offsets; not clipped. Always true.
  bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                OutlineGroups &groups) override;

private:
  std::string m_ImagePath;
  int m_NumSlices = 0;
  float m_BoxWidth = 0.0f;
  float m_BoxHeight = 0.0f;
  float m_PixelSize = 0.0f;
  OutlineGroups m_Prepared;
};
