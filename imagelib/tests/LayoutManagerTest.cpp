// The layout manager without a display: what it paints where, what it answers
// for each control id, and what a cut, damaged or missing file leaves.
#include <gtest/gtest.h>

#include <string>

#include "imagelib/tests/ImageTestSupport.h"
#include "imagelib/tests/LayoutBytes.h"

namespace {

using imagetest::Canvas;
using imagetest::kBlue;
using imagetest::kClear;
using imagetest::kGreen;
using imagetest::kRed;
using imagetest::LayoutBytes;

class LayoutManagerTest : public imagetest::ImageLibraryTest {
 protected:
  void SetUp() override {
    ImageLibraryTest::SetUp();
    manager_ = factory()->CreateLayoutManager();
    ASSERT_NE(nullptr, manager_);
    Put("red.png", imagetest::EncodePicture(20, 10, imagetest::Solid(kRed), ".png"));
    Put("green.png", imagetest::EncodePicture(2, 2, imagetest::Solid(kGreen), ".png"));
    Put("blue.png", imagetest::EncodePicture(3, 3, imagetest::Solid(kBlue), ".png"));
  }
  void TearDown() override { factory()->DestroyLayoutManager(manager_); }

  void Load(const std::string& bytes) {
    Put("layout.dat", bytes);
    manager_->Load(folder().c_str(), (dir_ / "layout.dat").c_str(), nullptr);
  }
  std::string folder() const { return dir_.string() + "/"; }
  Canvas Painted() {
    Canvas canvas(30, 20);
    RgbaSurface surface = canvas.Surface();
    manager_->Paint(nullptr, &surface);
    return canvas;
  }

  // A red 20 x 10 background whose file rect (5, 5, ...) is not where it is
  // painted, a green picture stretched over (22, 2, 28, 8), a blue one over
  // (2, 12, 12, 18), an image button, a toggle button, a password box and an
  // element of an unknown type.
  static std::string Sample() {
    LayoutBytes f;
    f.Int(0).Rect(5, 5, 25, 15).Images("red.png", "", "", 1, 0);
    f.Int(0).Int(0).Int(7);
    f.ImagesElement(22, 2, 28, 8, "green.png", "", "", LAYOUT_IMAGE, 10);
    f.ImagesElement(2, 12, 12, 18, "blue.png", "", "", LAYOUT_IMAGE, 11);
    f.ImagesElement(0, 0, 4, 4, "red.png", "green.png", "blue.png", LAYOUT_BUTTON, 20);
    f.ImagesElement(0, 0, 4, 4, "red.png", "green.png", "blue.png", LAYOUT_TOGGLE_BUTTON, 21);
    f.ImagesElement(0, 0, 4, 4, "", "", "", LAYOUT_PASSWORD_EDIT, 22);
    f.ImagesElement(0, 0, 4, 4, "", "", "", 9, 23);
    f.ImagesElement(0, 0, 4, 4, "blue.png", "", "", LAYOUT_BUTTON, 10);  // a second element with id 10
    return f.bytes;
  }

  ILayoutManager* manager_ = nullptr;
};

TEST_F(LayoutManagerTest, PaintsBackgroundAtOriginAndPicturesInTheirRects) {
  Load(Sample());
  Canvas c = Painted();
  EXPECT_EQ(kRed, c.At(0, 0));
  EXPECT_EQ(kRed, c.At(19, 9));
  EXPECT_EQ(kClear, c.At(20, 9));  // natural size, not the file's rect
  EXPECT_EQ(kClear, c.At(19, 10));
  EXPECT_EQ(kGreen, c.At(22, 2));  // a 2 x 2 picture stretched to 6 x 6
  EXPECT_EQ(kGreen, c.At(27, 7));
  EXPECT_EQ(kClear, c.At(28, 8));
  EXPECT_EQ(kClear, c.At(21, 2));
  EXPECT_EQ(kBlue, c.At(2, 12));
  EXPECT_EQ(kBlue, c.At(11, 17));
  EXPECT_EQ(kClear, c.At(12, 17));
  EXPECT_EQ(kClear, c.At(1, 12));
}

TEST_F(LayoutManagerTest, AnswersByControlId) {
  Load(Sample());
  auto* picture = static_cast<IImage*>(manager_->GetControl(10));  // the first element with the id
  ASSERT_NE(nullptr, picture);
  EXPECT_EQ(2, picture->GetWidth());
  ASSERT_NE(nullptr, manager_->GetControl(11));
  EXPECT_EQ(3, static_cast<IImage*>(manager_->GetControl(11))->GetWidth());
  // Windows exist only in a parent: none was given.
  for (int id : {20, 21, 22, 23, 99}) EXPECT_EQ(nullptr, manager_->GetControl(id)) << id;
  struct {
    int id;
    int button;
  } cases[] = {{10, 1}, {11, 0}, {20, 1}, {21, 1}, {22, 0}, {23, 0}, {99, 0}};
  for (auto c : cases) EXPECT_EQ(c.button, manager_->IsButton(c.id)) << c.id;
}

TEST_F(LayoutManagerTest, MissingPicturesPaintNothing) {
  LayoutBytes f;
  f.Int(0).Rect(0, 0, 1, 1).Images("none.png", "", "", 1, 0).Int(0).Int(0).Int(1);
  f.ImagesElement(0, 0, 30, 20, "missing.png", "", "", LAYOUT_IMAGE, 5);
  Load(f.bytes);
  ASSERT_NE(nullptr, manager_->GetControl(5));
  EXPECT_EQ(0, static_cast<IImage*>(manager_->GetControl(5))->GetWidth());
  Canvas c = Painted();
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) ASSERT_EQ(kClear, c.At(x, y)) << x << "," << y;
}

// A file cut inside its fifth record keeps the first four elements with their
// controls and paints them; a damaged record is not kept; a file that cannot
// be read leaves no document, not even the earlier one.
TEST_F(LayoutManagerTest, ACutFileKeepsTheElementsReadBeforeTheCut) {
  LayoutBytes four;
  four.Int(0).Rect(5, 5, 25, 15).Images("red.png", "", "", 1, 0).Int(0).Int(0).Int(5);
  four.ImagesElement(22, 2, 28, 8, "green.png", "", "", LAYOUT_IMAGE, 10);
  four.ImagesElement(2, 12, 12, 18, "blue.png", "", "", LAYOUT_IMAGE, 11);
  four.ImagesElement(0, 0, 4, 4, "red.png", "green.png", "blue.png", LAYOUT_BUTTON, 20);
  four.ImagesElement(0, 0, 4, 4, "red.png", "green.png", "blue.png", LAYOUT_TOGGLE_BUTTON, 21);
  const std::string fifth =
      LayoutBytes().ImagesElement(0, 0, 4, 4, "", "", "", LAYOUT_PASSWORD_EDIT, 22).bytes;
  for (size_t cut : {size_t{0}, size_t{4}, size_t{20}, fifth.size() - 1}) {
    SCOPED_TRACE(cut);
    Load(four.bytes + fifth.substr(0, cut));
    EXPECT_NE(nullptr, manager_->GetControl(10));
    EXPECT_NE(nullptr, manager_->GetControl(11));
    EXPECT_EQ(1, manager_->IsButton(20));
    EXPECT_EQ(1, manager_->IsButton(21));
    EXPECT_EQ(nullptr, manager_->GetControl(22));
    Canvas painted = Painted();
    EXPECT_EQ(kRed, painted.At(0, 0));
    EXPECT_EQ(kGreen, painted.At(25, 5));
  }

  const std::string damaged = LayoutBytes()
                                  .NoBackground(2)
                                  .ImagesElement(22, 2, 28, 8, "green.png", "", "", LAYOUT_IMAGE, 10)
                                  .Int(5)
                                  .Rect(0, 0, 1, 1)
                                  .Str("a\x82")
                                  .bytes;
  Load(damaged);
  EXPECT_NE(nullptr, manager_->GetControl(10));
  EXPECT_EQ(kClear, Painted().At(0, 0));  // no background

  Load(Sample());
  manager_->Load(folder().c_str(), (dir_ / "no-such-layout.dat").c_str(), nullptr);
  EXPECT_EQ(nullptr, manager_->GetControl(10));
  manager_->Load(nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, manager_->GetControl(10));
}

TEST_F(LayoutManagerTest, NewAndEmptyManagersDoNothing) {
  EXPECT_EQ(nullptr, manager_->GetControl(0));
  EXPECT_EQ(0, manager_->IsButton(0));
  EXPECT_EQ(kClear, Painted().At(0, 0));
  manager_->CreateControls(nullptr);
  Load(LayoutBytes().NoBackground(0).bytes);
  EXPECT_EQ(nullptr, manager_->GetControl(0));
  EXPECT_EQ(kClear, Painted().At(0, 0));
}

}  // namespace
