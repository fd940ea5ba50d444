// Thumbnails of pictures for the file action: made once per picture and box
// through the image library and kept in the thumbnail cache folder, whose
// cleaner goes by each file's last access time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class ServerContext;

// The cached thumbnail of the picture at `localPath` within cx x cy, made now
// when it is not cached yet; empty when none can be made (the picture itself
// is sent then).
std::string ThumbnailFor(const ServerContext& context, const std::string& localPath, const std::string& name,
                         int64_t size, std::time_t modified, int cx, int cy);

// The cache file of one picture and box. The name carries a digest of the
// picture's whole path, so pictures of the same name in different folders
// never share a thumbnail.
std::string ThumbnailCacheName(const std::string& cacheFolder, const std::string& localPath, const std::string& name,
                               int64_t size, std::time_t modified, int cx, int cy);

// The size of the thumbnail of a width x height picture in a cx x cy box: a
// larger picture is shrunk to fit, keeping its proportions; a smaller one
// keeps its size.
void ThumbnailSize(int width, int height, int cx, int cy, int& thumbnailWidth, int& thumbnailHeight);

// Writes the thumbnail of `source` at exactly width x height to `destination`
// (JPEG); false when the picture cannot be read or the image library is
// missing.
bool RenderThumbnail(const std::string& source, const std::string& destination, int cx, int cy);
