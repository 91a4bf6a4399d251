// GCode: the thumbnails of the final file, each a PNG image in Base64 split
// into comment lines of 76 characters between a begin and an end comment.
#include "GCode/GCode.h"

#include <map>
#include <sstream>

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/ImageFormat.h"
#include "Cadmo/Image/ImageFormat_PNG.h"

void GCode::writeThumbnail(const t_Thumbnail &image)
{
  if (image.isNull() || image->w() == 0 || image->h() == 0) {
    return;
  }
  auto *png = dynamic_cast<Cadmo::Image::ImageFormat_PNG *>(
      Cadmo::Image::ImageFormatManager::instance().getPlugin("png"));
  if (png == nullptr) {
    throw Cadmo::Errors::Fatal("[GCode] no PNG format for the thumbnails");
  }
  std::ostringstream bytes;
  png->savePNGWithText(bytes, *image, {});
  const std::string encoded = ArrayHelpers::base64_encode(bytes.str());
  callText("comment", "thumbnail begin " + std::to_string(image->w()) + "x" + std::to_string(image->h()) + " " +
                          std::to_string(encoded.size()));
  for (size_t at = 0; at < encoded.size(); at += 76) {
    callText("comment", encoded.substr(at, 76));
  }
  callText("comment", "thumbnail end");
}
