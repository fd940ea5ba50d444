// Loading the image library by name through dlopen, as the agent does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "imagelib/ImageLibraryLoader.h"
#include "imagelib/tests/ImageTestSupport.h"

namespace {

using Status = ImageLibraryLoader::Status;

struct LoadCase {
  const char* label;
  std::string file;
  Status status;
  const char* message;
};

TEST(ImageLibraryLoaderTest, ReportsWhatIsMissing) {
  const LoadCase cases[] = {
      {"by path", LACQUER_PATH, Status::Loaded, ""},
      // The tests run beside the library, as the agent runs beside it.
      {"bare name beside the program", kImageLibraryFileName, Status::Loaded, ""},
      {"no such file", "/nonexistent/libLacquer.so", Status::MissingLibrary, "Failed to load libLacquer.so"},
      {"no InitImageLibrary", LACQUER_WITHOUT_INIT_PATH, Status::MissingInitImageLibrary,
       "Can't find InitImageLibrary"},
      {"no CreateImageFactory", LACQUER_WITHOUT_FACTORY_PATH, Status::MissingCreateImageFactory,
       "Can't find CreateImageFactory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageLibraryLoader loader;
    EXPECT_EQ(c.status, loader.Load(c.file)) << loader.detail();
    EXPECT_EQ(c.message, loader.FailureMessage());
    EXPECT_EQ(c.status == Status::Loaded, loader.factory() != nullptr);
    if (c.status == Status::Loaded) {
      EXPECT_EQ(ImageOk, loader.initResult());
    } else {
      EXPECT_FALSE(loader.detail().empty());
    }
  }
}

// The library must not leak its own or libvips's symbols into the program.
TEST(ImageLibraryLoaderTest, ExportsOnlyTheFourEntryPoints) {
  auto nm = testsupport::Run({"nm", "-D", "--defined-only", "--format=posix", LACQUER_PATH});
  ASSERT_EQ(0, nm.exitCode) << nm.err;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ((std::set<std::string>{"CreateImageFactory", "DestroryImageFactory", "ExitImageLibrary",
                                   "InitImageLibrary"}),
            names);
}

// A program may stop and start the library again (or load it a second time)
// in one process.
TEST(ImageLibraryLoaderTest, WorksAgainAfterUnloading) {
  ASSERT_EQ(0, VIPS_INIT("imagelib_tests"));
  std::string png = imagetest::EncodePicture(4, 2, imagetest::Solid(imagetest::kRed), ".png");
  ImageLibraryLoader loader;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Status::Loaded, loader.Load(LACQUER_PATH)) << loader.detail();
    IImage* image = loader.factory()->CreateImageFromMemory(png.data(), static_cast<unsigned>(png.size()));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(4, image->GetWidth());
    loader.factory()->DestroyImage(image);
    loader.Unload();
    EXPECT_EQ(nullptr, loader.factory());
  }
}

// What a fresh process finds after loading the library without the blocked
// modules: 0 when libvips' modules are loaded but not those whose loaders the
// library blocks, and the environment is as it was.
int FaultsOfAFreshStart() {
  const char* home = std::getenv("VIPSHOME");
  std::string homeBefore = home ? home : "(unset)";
  ImageLibraryLoader loader;
  if (loader.Load(LACQUER_PATH) != Status::Loaded) {
    std::fprintf(stderr, "not loaded: %s\n", loader.detail().c_str());
    return 1;
  }
  std::ifstream in("/proc/self/maps");
  std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int faults = 0;
  for (const char* blocked : {"vips-magick", "vips-poppler", "vips-openslide", "vips-jxl"}) {
    if (maps.find(blocked) == std::string::npos) continue;
    std::fprintf(stderr, "loaded %s\n", blocked);
    ++faults;
  }
  // The modules of the formats that stay allowed are there.
  const std::pair<const char*, const char*> kept[] = {{"vips-heif.so", "heifload"}};
  for (const auto& [file, operation] : kept) {
    if (!std::filesystem::exists(std::string(VIPS_MODULE_FOLDER) + "/" + file)) continue;
    if (vips_type_find("VipsOperation", operation)) continue;
    std::fprintf(stderr, "no %s\n", operation);
    ++faults;
  }
  home = std::getenv("VIPSHOME");
  if (homeBefore != (home ? home : "(unset)")) {
    std::fprintf(stderr, "VIPSHOME changed from %s\n", homeBefore.c_str());
    ++faults;
  }
  return faults;
}

TEST(ImageLibraryLoaderTest, StartsLibvipsWithoutTheBlockedModules) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(FaultsOfAFreshStart() == 0 ? 0 : 2), ::testing::ExitedWithCode(0), "");
}

TEST(ImageLibraryLoaderTest, FactoryEntryPointsTakeNull) {
  void* handle = dlopen(LACQUER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  auto destroy = reinterpret_cast<DestroryImageFactoryProc>(dlsym(handle, "DestroryImageFactory"));
  auto create = reinterpret_cast<CreateImageFactoryProc>(dlsym(handle, "CreateImageFactory"));
  ASSERT_TRUE(destroy && create);
  EXPECT_EQ(0, destroy(nullptr));
  IImageFactory* factory = create();
  ASSERT_NE(nullptr, factory);
  factory->DestroyImage(nullptr);
  ILayoutManager* manager = factory->CreateLayoutManager();
  ASSERT_NE(nullptr, manager);
  factory->DestroyLayoutManager(manager);
  factory->DestroyLayoutManager(nullptr);
  EXPECT_EQ(1, destroy(factory));
  dlclose(handle);
}

}  // namespace
