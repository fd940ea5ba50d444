// Loading the image library by name through dlopen, as the agent does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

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
