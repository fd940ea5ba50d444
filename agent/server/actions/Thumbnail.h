// Thumbnails of pictures for the file action: made once per picture and box
// through the image library and kept in the thumbnail cache folder, whose
// cleaner goes by each file's last access time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class IImageFactory;
class ServerContext;

// The image library's factory, made by the application at start-up and kept
// for the process's life; NULL while no library is loaded (pictures are then
// sent as they are). Setting another one, or NULL before the library is
// unloaded, waits for the thumbnails being made with the old one.
void SetImageFactory(IImageFactory* factory);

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

// Writes the thumbnail of `source` that fits cx x cy (ThumbnailSize) to
// `destination` through the image factory, in the format its name asks for
// (JPEG for ".jpg"); false when there is no factory or the picture cannot be
// read, shrunk or saved.
bool RenderThumbnail(const std::string& source, const std::string& destination, int cx, int cy);
