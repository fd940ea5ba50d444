// Thumbnails are drawn by the image library, loaded by name at run time.
#include "agent/server/Thumbnail.h"

// The image library is not part of this build yet: every picture is sent
// as it is, as when the library cannot be loaded.
bool RenderThumbnail(const std::string&, const std::string&, int, int) { return false; }
