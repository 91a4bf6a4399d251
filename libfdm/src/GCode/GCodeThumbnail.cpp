// GCode: the thumbnails of the final file, as comment blocks.
#include "GCode/GCode.h"

void GCode::writeThumbnail(const t_Thumbnail &) {}
