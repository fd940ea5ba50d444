#include "imagelib/VipsSupport.h"

#include <sys/stat.h>
#include <vips/vector.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "imagelib/BmpCodec.h"
#include "platform/fs/Files.h"

namespace lacquer {
namespace {

std::atomic<bool> started{false};

// Turns a vips result into an owned image; a failure leaves nothing behind,
// not even a message in the process-wide error buffer.
VipsImagePtr Take(int status, VipsImage* out) {
  if (status != 0) {
    if (out) g_object_unref(out);
    vips_error_clear();
    return nullptr;
  }
  return VipsImagePtr(out);
}

VipsImagePtr Ref(VipsImage* image) {
  g_object_ref(image);
  return VipsImagePtr(image);
}

void IgnoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Frame bookkeeping of multi-page formats would make savers and later
// operations treat one decoded frame as a strip of frames.
void DropFrameFields(VipsImage* image) {
  vips_image_remove(image, VIPS_META_PAGE_HEIGHT);
  vips_image_remove(image, VIPS_META_N_PAGES);
}

VipsImagePtr ToSrgb8(VipsImage* in) {
  VipsImagePtr image = Ref(in);
  VipsImage* out = nullptr;
  VipsInterpretation kind = vips_image_guess_interpretation(in);
  if (kind == VIPS_INTERPRETATION_CMYK) {
    int rc = vips_icc_transform(in, &out, "srgb", "input_profile", "cmyk", "embedded", TRUE, nullptr);
    image = Take(rc, out);
  } else if (kind != VIPS_INTERPRETATION_sRGB || in->BandFmt != VIPS_FORMAT_UCHAR || in->Bands < 3) {
    int rc = vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr);
    image = Take(rc, out);
  }
  if (!image) return nullptr;
  if (image->BandFmt != VIPS_FORMAT_UCHAR) {
    int rc = vips_cast_uchar(image.get(), &out, nullptr);
    image = Take(rc, out);
    if (!image) return nullptr;
  }
  if (image->Bands > 4) {
    int rc = vips_extract_band(image.get(), &out, 0, "n", 4, nullptr);
    image = Take(rc, out);
  } else if (image->Bands < 3) {
    image = nullptr;
  }
  return image;
}

VipsImagePtr FromBmp(std::string_view file) {
  auto pixels = DecodeBmp(file);
  if (!pixels) return nullptr;
  VipsImagePtr raw(vips_image_new_from_memory_copy(pixels->data.data(), pixels->data.size(), pixels->width,
                                                   pixels->height, pixels->bands, VIPS_FORMAT_UCHAR));
  if (!raw) {
    vips_error_clear();
    return nullptr;
  }
  VipsImage* out = nullptr;
  int rc = vips_copy(raw.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  return Take(rc, out);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FrameOption(int frame, int frameCount) {
  return frameCount > 1 ? "page=" + std::to_string(frame) : std::string();
}

// libvips' loadable modules whose loaders stay blocked here (ImageMagick, PDF,
// slide scanners, JPEG XL are all marked untrusted). They are the heaviest to
// load, with their libraries, and would only be turned off again.
bool IsBlockedModule(std::string_view file) {
  for (std::string_view name : {"vips-magick.", "vips-poppler.", "vips-openslide.", "vips-jxl."}) {
    if (file.starts_with(name)) return true;
  }
  return false;
}

// libvips' prefix setting while it starts: a prefix without a module folder,
// so libvips loads no modules itself.
constexpr const char* kVipsHomeWithoutModules = "/dev/null/vips-without-modules";

// Starts libvips without its modules, then loads the modules of libvips' own
// folder that are not blocked, before the blocking below (so a module added
// later is still blocked). libvips writes the prefix it used back to
// VIPSHOME: the value the process had (perhaps inherited from a parent that
// ran libvips) is put back for the programs it starts later.
int StartVipsWithoutBlockedModules() {
  const char* before = std::getenv("VIPSHOME");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("VIPSHOME", kVipsHomeWithoutModules, 1);
  int rc = VIPS_INIT("Lacquer");
  if (saved) {
    setenv("VIPSHOME", saved->c_str(), 1);
  } else {
    unsetenv("VIPSHOME");
  }
  if (rc != 0) return rc;
  std::string folder = std::string(LACQUER_VIPS_LIBDIR) + "/vips-modules-" + std::to_string(VIPS_MAJOR_VERSION) +
                       "." + std::to_string(VIPS_MINOR_VERSION);
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      std::string_view file(name);
      if (!file.ends_with("." G_MODULE_SUFFIX) || IsBlockedModule(file)) continue;
      std::string path = folder + "/" + name;
      // A module registers its loaders as it is opened; it cannot be unloaded.
      if (GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY)) g_module_make_resident(module);
    }
    g_dir_close(dir);
  }
  return 0;
}

}  // namespace

bool StartVips() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (StartVipsWithoutBlockedModules() != 0) return;
    vips_block_untrusted_set(TRUE);
    // Named as well, so a build that marks them otherwise still keeps
    // documents and vector drawings out.
    for (const char* name : {"VipsForeignLoadPdf", "VipsForeignLoadSvg", "VipsForeignLoadMagick"}) {
      vips_operation_block_set(name, TRUE);
    }
    // Pictures are loaded once each; a cache would only hold their memory and
    // file descriptors.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // No run-time compiled vector code: its compiler crashes now and then
    // when two threads build their programs at once (thumbnails are made
    // side by side, one a thread); the plain code paths do the same work.
    vips_vector_set_enabled(FALSE);
    // The library shows no messages; failures come back as results.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                          G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      IgnoreLog, nullptr);
    ready = true;
  });
  if (ready) started = true;
  return ready;
}

bool VipsStarted() { return started; }

// libvips cannot be started again in a process once it was shut down, so
// stopping only lets go of what this thread holds (the cache is always empty).
void StopVips() {
  if (!started.exchange(false)) return;
  vips_error_clear();
  vips_thread_shutdown();
}

VipsSourcePtr ImageOrigin::Open() const {
  VipsSource* source = nullptr;
  if (bytes) {
    source = vips_source_new_from_memory(bytes->data(), bytes->size());
    // The source reads the bytes without copying them; it keeps them alive
    // for as long as any image still reads from it.
    if (source) {
      g_object_set_data_full(G_OBJECT(source), "lacquer-bytes", new std::shared_ptr<const std::string>(bytes),
                             [](gpointer keep) { delete static_cast<std::shared_ptr<const std::string>*>(keep); });
    }
  } else if (IsRegularFile(path)) {
    source = vips_source_new_from_file(path.c_str());
  }
  if (!source) vips_error_clear();
  return VipsSourcePtr(source);
}

std::optional<DecodedImage> Decode(const ImageOrigin& origin, int frame, int frameCount) {
  if (!VipsStarted()) return std::nullopt;
  std::optional<std::string> file;
  std::string_view encoded;
  if (origin.bytes) {
    encoded = *origin.bytes;
  } else if (IsRegularFile(origin.path)) {
    char head[2] = {0, 0};
    if (FILE* f = fopen(origin.path.c_str(), "rbe")) {
      size_t n = fread(head, 1, sizeof head, f);
      fclose(f);
      if (LooksLikeBmp(std::string_view(head, n))) file = platform::ReadWholeFile(origin.path);
    }
    if (file) encoded = *file;
  }
  if (LooksLikeBmp(encoded)) {
    VipsImagePtr image = FromBmp(encoded);
    if (!image) return std::nullopt;
    return DecodedImage{std::move(image), 1, false};
  }

  VipsSourcePtr source = origin.Open();
  if (!source) return std::nullopt;
  VipsImagePtr loaded(frameCount > 1 ? vips_image_new_from_source(source.get(), "", "page", frame, nullptr)
                                     : vips_image_new_from_source(source.get(), "", nullptr));
  if (!loaded) {
    vips_error_clear();
    return std::nullopt;
  }
  int frames = std::max(1, vips_image_get_n_pages(loaded.get()));
  VipsImage* out = nullptr;
  int rc = vips_autorot(loaded.get(), &out, nullptr);
  VipsImagePtr upright = Take(rc, out);
  if (!upright) return std::nullopt;
  VipsImagePtr image = ToSrgb8(upright.get());
  if (!image) return std::nullopt;
  // Make the last stage our own before touching its fields.
  rc = vips_copy(image.get(), &out, nullptr);
  image = Take(rc, out);
  if (!image) return std::nullopt;
  DropFrameFields(image.get());
  return DecodedImage{std::move(image), frames, true};
}

VipsImagePtr ShrinkOrigin(const ImageOrigin& origin, int frame, int frameCount, int width, int height) {
  VipsSourcePtr source = origin.Open();
  if (!source) return nullptr;
  std::string option = FrameOption(frame, frameCount);
  VipsImage* out = nullptr;
  int rc = vips_thumbnail_source(source.get(), &out, width, "height", height, "size", VIPS_SIZE_FORCE,
                                 "option_string", option.c_str(), nullptr);
  VipsImagePtr small = Take(rc, out);
  if (!small) return nullptr;
  VipsImagePtr image = ToSrgb8(small.get());
  return image ? CopyToMemory(image.get()) : nullptr;
}

VipsImagePtr ShrinkImage(VipsImage* image, int width, int height) {
  VipsImage* out = nullptr;
  int rc = vips_thumbnail_image(image, &out, width, "height", height, "size", VIPS_SIZE_FORCE, "no_rotate",
                                TRUE, nullptr);
  VipsImagePtr small = Take(rc, out);
  if (!small) return nullptr;
  VipsImagePtr converted = ToSrgb8(small.get());
  return converted ? CopyToMemory(converted.get()) : nullptr;
}

VipsImagePtr Stretch(VipsImage* image, int width, int height) {
  if (image->Xsize == width && image->Ysize == height) return Ref(image);
  VipsImage* out = nullptr;
  VipsImagePtr current = Ref(image);
  const bool alpha = image->Bands == 4;
  if (alpha) {
    int rc = vips_premultiply(current.get(), &out, nullptr);
    if (!(current = Take(rc, out))) return nullptr;
  }
  double hscale = static_cast<double>(width) / image->Xsize;
  double vscale = static_cast<double>(height) / image->Ysize;
  int rc = vips_resize(current.get(), &out, hscale, "vscale", vscale, nullptr);
  if (!(current = Take(rc, out))) return nullptr;
  if (alpha) {
    rc = vips_unpremultiply(current.get(), &out, nullptr);
    if (!(current = Take(rc, out))) return nullptr;
  }
  if (current->BandFmt != VIPS_FORMAT_UCHAR) {
    rc = vips_cast_uchar(current.get(), &out, nullptr);
    if (!(current = Take(rc, out))) return nullptr;
  }
  // The resampler rounds the output size; the caller asked for an exact one.
  rc = vips_embed(current.get(), &out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
  return Take(rc, out);
}

VipsImagePtr Rotate(VipsImage* image, VipsAngle angle) {
  VipsImage* out = nullptr;
  int rc = vips_rot(image, &out, angle, nullptr);
  return Take(rc, out);
}

VipsImagePtr WithAlpha(VipsImage* image) {
  if (image->Bands == 4) return Ref(image);
  VipsImage* out = nullptr;
  int rc = vips_addalpha(image, &out, nullptr);
  return Take(rc, out);
}

VipsImagePtr TransparentImage(int width, int height) {
  VipsImage* out = nullptr;
  int rc = vips_black(&out, width, height, "bands", 4, nullptr);
  VipsImagePtr black = Take(rc, out);
  if (!black) return nullptr;
  rc = vips_copy(black.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  VipsImagePtr image = Take(rc, out);
  return image ? CopyToMemory(image.get()) : nullptr;
}

VipsImagePtr Materialise(VipsImage* image) {
  VipsImagePtr memory(vips_image_copy_memory(image));
  if (!memory) vips_error_clear();
  return memory;
}

std::optional<std::vector<uint8_t>> ReadRgba(VipsImage* image, int left, int top, int width, int height) {
  VipsImage* out = nullptr;
  int rc = vips_extract_area(image, &out, left, top, width, height, nullptr);
  VipsImagePtr area = Take(rc, out);
  if (!area || !(area = WithAlpha(area.get()))) return std::nullopt;
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(area.get(), &size);
  if (!pixels) {
    vips_error_clear();
    return std::nullopt;
  }
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  std::vector<uint8_t> rgba(bytes, bytes + size);
  g_free(pixels);
  return rgba;
}

// Reads nothing from its source any more.
VipsImagePtr CopyToMemory(VipsImage* image) {
  VipsImagePtr memory = Materialise(image);
  if (!memory) return nullptr;
  VipsImage* out = nullptr;
  int rc = vips_copy(memory.get(), &out, nullptr);
  VipsImagePtr copy = Take(rc, out);
  if (!copy) return nullptr;
  for (const char* name : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_ORIENTATION}) {
    vips_image_remove(copy.get(), name);
  }
  DropFrameFields(copy.get());
  return copy;
}

std::optional<std::string> Encode(VipsImage* image, ImageFormat format) {
  void* buffer = nullptr;
  size_t length = 0;
  int rc = -1;
  switch (format) {
    case ImageFormat::Jpeg: {
      VipsImagePtr opaque = Ref(image);
      if (image->Bands == 4) {
        // JPEG has no alpha: transparent parts turn white, as on a page.
        VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
        VipsImage* out = nullptr;
        int flat = vips_flatten(image, &out, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (!(opaque = Take(flat, out))) return std::nullopt;
        flat = vips_cast_uchar(opaque.get(), &out, nullptr);
        if (!(opaque = Take(flat, out))) return std::nullopt;
      }
      rc = vips_jpegsave_buffer(opaque.get(), &buffer, &length, nullptr);
      break;
    }
    case ImageFormat::Png:
      rc = vips_pngsave_buffer(image, &buffer, &length, nullptr);
      break;
    case ImageFormat::Gif:
      rc = vips_gifsave_buffer(image, &buffer, &length, nullptr);
      break;
    case ImageFormat::Bmp: {
      size_t size = 0;
      void* pixels = vips_image_write_to_memory(image, &size);
      if (!pixels) break;
      std::string bmp = EncodeBmp(static_cast<const uint8_t*>(pixels), image->Xsize, image->Ysize, image->Bands);
      g_free(pixels);
      return bmp;
    }
  }
  if (rc != 0) {
    g_free(buffer);
    vips_error_clear();
    return std::nullopt;
  }
  std::string data(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return data;
}

}  // namespace lacquer
