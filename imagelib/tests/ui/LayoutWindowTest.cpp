// A layout written with the layout writer, shown in a frame on a display of
// its own: real clicks on its buttons, typing into its password box, and a
// screenshot whose pixels are checked where the layout puts its pictures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/ImageLibraryLoader.h"
#include "tests/support/TestSupport.h"

namespace {

// These repeat the background rect of kDescription, so a change of size must be made in both
// places.
constexpr int kWidth = 420, kHeight = 260;
// Any two of these differ by more than 6 in some channel, the tolerance of ColourAt, so one
// picture cannot pass for another.
const wxColour kBack(236, 239, 244), kLogo(230, 180, 40), kOk(46, 160, 67), kOkDown(20, 100, 40),
    kOkOver(120, 210, 130), kOff(150, 150, 150), kOn(40, 110, 220), kOffOver(250, 140, 30);
// wxRect takes x, y, width and height, while kDescription gives left, top, right and bottom:
// 20,130,92,162 there is (20, 130, 72, 32) here.
const wxRect kLogoRect(20, 40, 80, 50), kOkRect(20, 130, 72, 32), kToggleRect(130, 130, 72, 32),
    kPasswordRect(20, 200, 200, 26);

const char kDescription[] =
    "# The sample layout of the window test\n"
    "background rect=0,0,420,260 normal=back.png\n"
    "image id=100 rect=20,40,100,90 normal=logo.png\n"
    "button id=1001 rect=20,130,92,162 normal=ok.png pressed=ok-down.png hover=ok-over.png text=OK\n"
    "toggle id=1002 rect=130,130,202,162 normal=off.png pressed=on.png hover=off-over.png\n"
    "password id=1003 rect=20,200,220,226\n";

// Runs the event loop until `done` holds (true) or a minute has passed
// (false): on a loaded display the server's events come late.
bool PumpUntil(const std::function<bool()>& done, long limitMs = 60000) {
  // The condition is tested before the clock, so one that already holds returns true without
  // handling any event. It may be called many times, roughly every 10 ms.
  wxStopWatch watch;
  while (!done()) {
    if (watch.Time() > limitMs) return false;
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(10);
  }
  return true;
}

// Keeps handling events for the given time instead of just sleeping. The limit of PumpUntil still
// applies, so a wait beyond 60000 ms would end there.
void Pump(int ms) {
  wxStopWatch watch;
  PumpUntil([&] { return watch.Time() >= ms; });
}

// Draws a plain picture with a darker frame and an optional label, and saves it as PNG. The area
// left of the label keeps the exact fill colour, which is what the pixel checks sample.
void SavePicture(const std::filesystem::path& path, int w, int h, const wxColour& fill, const wxString& label) {
  wxBitmap bitmap(w, h, 24);
  {
    // The inner block ends the DC before the bitmap is converted, because a bitmap should not be
    // read while it is still selected into a DC.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(fill));
    dc.Clear();
    dc.SetPen(wxPen(fill.ChangeLightness(70), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(1, 1, w - 1, h - 1);
    if (!label.empty()) {
      dc.SetTextForeground(*wxWHITE);
      dc.SetFont(wxFontInfo(11).Bold());
      wxSize extent = dc.GetTextExtent(label);
      dc.DrawText(label, w - extent.x - 8, (h - extent.y) / 2);  // right side: the left stays plain
    }
  }
  ASSERT_TRUE(bitmap.ConvertToImage().SaveFile(path.string(), wxBITMAP_TYPE_PNG));
}

// The captions lie outside the rectangles of the elements and away from the points sampled for
// kBack.
void SaveBackground(const std::filesystem::path& path) {
  wxBitmap bitmap(kWidth, kHeight, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kBack));
    dc.Clear();
    dc.SetTextForeground(wxColour(60, 70, 90));
    dc.SetFont(wxFontInfo(13).Bold());
    dc.DrawText("Corvane sign-in", 20, 10);
    dc.SetFont(wxFontInfo(9));
    dc.DrawText("A picture element", 110, 58);
    dc.DrawText("Image button", 20, 112);
    dc.DrawText("Toggle button", 130, 112);
    dc.DrawText("Password", 20, 182);
  }
  ASSERT_TRUE(bitmap.ConvertToImage().SaveFile(path.string(), wxBITMAP_TYPE_PNG));
}

// The window the layout lives in: paints the layout through the library's
// surfaces and records the commands its children send.
class LayoutPanel : public wxWindow {
 public:
  // One command event as it reached the panel; checked is always false for a plain button.
  struct Command {
    int id;
    bool checked;
  };

  // Command events travel up from a child to its parent, so binding here catches those of every
  // control without touching the controls themselves. The paint background style leaves all
  // drawing to OnPaint.
  explicit LayoutPanel(wxWindow* parent) : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kWidth, kHeight)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LayoutPanel::OnPaint, this);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { commands.push_back({e.GetId(), false}); });
    Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& e) { commands.push_back({e.GetId(), e.IsChecked()}); });
  }

  // Not owned. It may be null, and OnPaint then shows plain white; TearDown clears it before the
  // manager is destroyed.
  ILayoutManager* manager = nullptr;
  std::vector<Command> commands;

 private:
  void OnPaint(wxPaintEvent&) {
    // Created before the early return, since a paint handler has to make a wxPaintDC even when it
    // draws nothing.
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0) return;
    // Four bytes per pixel, preset to 255, so whatever the manager leaves unpainted comes out
    // white.
    std::vector<uint8_t> pixels(static_cast<size_t>(size.x) * size.y * 4, 255);
    // The last value is the length of a row in bytes: 1680 for a panel 420 wide. The surface only
    // points into pixels, which must outlive the Paint call.
    RgbaSurface surface{pixels.data(), size.x, size.y, size.x * 4};
    if (manager) manager->Paint(nullptr, &surface);
    wxImage image(size.x, size.y);
    // wxImage keeps three bytes per pixel, so the fourth is dropped: pixel 2 goes from bytes 8 to
    // 10 into bytes 6 to 8.
    for (size_t i = 0, n = static_cast<size_t>(size.x) * size.y; i < n; ++i) {
      image.GetData()[3 * i] = pixels[4 * i];
      image.GetData()[3 * i + 1] = pixels[4 * i + 1];
      image.GetData()[3 * i + 2] = pixels[4 * i + 2];
    }
    dc.DrawBitmap(wxBitmap(image), 0, 0);
  }
};

// Each test gets freshly drawn pictures, a layout compiled from kDescription, and a visible frame
// whose panel holds the controls. Tests find controls by id, drive them with simulated input, and
// judge by the recorded commands or by screenshots.
class LayoutWindowTest : public ::testing::Test {
 protected:
  // The order matters: the pictures and the layout file must exist before Load, and the panel must
  // exist to become the parent of the controls.
  void SetUp() override {
    ASSERT_EQ(ImageLibraryLoader::Status::Loaded, library_.Load(LACQUER_PATH)) << library_.detail();
    const std::filesystem::path dir = tmp_.path();
    SaveBackground(dir / "back.png");
    SavePicture(dir / "logo.png", 40, 25, kLogo, "");
    SavePicture(dir / "ok.png", 72, 32, kOk, "OK");
    SavePicture(dir / "ok-down.png", 72, 32, kOkDown, "OK");
    SavePicture(dir / "ok-over.png", 72, 32, kOkOver, "OK");
    SavePicture(dir / "off.png", 72, 32, kOff, "OFF");
    SavePicture(dir / "on.png", 72, 32, kOn, "ON");
    SavePicture(dir / "off-over.png", 72, 32, kOffOver, "OFF");
    testsupport::WriteFile(dir / "sample.txt", kDescription);
    // Turns the text description into the binary layout file that the manager loads below.
    auto made = testsupport::Run({LAYOUT_WRITER_PATH, (dir / "sample.txt").string(), (dir / "sample.layout").string()});
    ASSERT_EQ(0, made.exitCode) << made.err;

    frame_ = new wxFrame(nullptr, wxID_ANY, "Layout", wxPoint(60, 60), wxDefaultSize);
    panel_ = new LayoutPanel(frame_);
    frame_->SetClientSize(kWidth, kHeight);
    manager_ = library_.factory()->CreateLayoutManager();
    ASSERT_NE(nullptr, manager_);
    panel_->manager = manager_;
    // The picture folder is passed with a trailing slash. The cast to wxWindow* fixes the pointer
    // type before it is handed over, matching the cast back in Control.
    manager_->Load((dir.string() + "/").c_str(), (dir / "sample.layout").c_str(), static_cast<wxWindow*>(panel_));
    frame_->Show();
    frame_->Raise();
    // Placed and focused by the window manager before any pointer goes there.
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive() && panel_->IsShownOnScreen(); }));
    // Leaves time for the first paints and late window manager events before a test moves the
    // pointer.
    Pump(800);
  }

  void TearDown() override {
    // The panel lets go of the manager first, so a late paint cannot use a destroyed one. A null
    // frame_ means the test already destroyed the window, and panel_ must not be touched then.
    if (frame_) panel_->manager = nullptr;
    if (manager_) library_.factory()->DestroyLayoutManager(manager_);
    // Destroy only schedules the deletion of a frame; the Pump that follows lets it happen before
    // the next test.
    if (frame_) frame_->Destroy();
    Pump(100);
  }

  template <class T>
  T* Control(int id) {
    // Goes back to wxWindow* first, then checks the real type: the result is null both for an id
    // without a window and for a control of another class.
    auto* window = static_cast<wxWindow*>(manager_->GetControl(id));
    return dynamic_cast<T*>(window);
  }

  // In screen coordinates, as the simulator expects. For the 72 x 32 button this is its corner
  // plus (36, 16).
  wxPoint Centre(wxWindow* w) { return w->GetScreenPosition() + wxPoint(w->GetSize().x / 2, w->GetSize().y / 2); }
  // The pause lets the enter and leave events arrive, so hover pictures are up to date before the
  // next step.
  void MoveTo(const wxPoint& p) {
    sim_.MouseMove(p);
    Pump(250);
  }
  // This point is inside the panel but outside every control: the lowest one ends at y 226, the
  // rightmost at x 220.
  void MoveAway() { MoveTo(panel_->ClientToScreen(wxPoint(400, 240))); }
  // Clicks the window's centre and waits until `done` (the click's effect).
  ::testing::AssertionResult Click(wxWindow* w, const std::function<bool()>& done) {
    // The condition should not hold beforehand, or the wait would end at once and prove nothing
    // about the click.
    MoveTo(Centre(w));
    sim_.MouseClick();
    if (PumpUntil(done)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the click had no effect within a minute";
  }

  // The screen as it is, saved where the note's pictures go (or beside the test).
  wxImage Screenshot(const std::string& name) {
    const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR");
    // An empty variable counts as unset, and the picture then goes to the current directory.
    std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
    std::filesystem::create_directories(folder);
    const std::string file = (folder / name).string();
    // Captures the whole root window, so positions in the image are screen coordinates; ColourAt
    // converts to them.
    auto shot = testsupport::Run({"import", "-window", "root", file});
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(0, shot.exitCode) << shot.err;
    wxImage image(file, wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(image.IsOk());
    return image;
  }

  // Screenshots until the pixels at the panel's points have their colours
  // (the last paint has reached the screen), at most a minute; the last one.
  using Pixels = std::vector<std::pair<wxPoint, wxColour>>;
  // Returns the last picture even when the time ran out, without reporting it, so the caller must
  // check the pixels again with ColourAt. Each try overwrites the same file.
  wxImage ScreenshotShowing(const std::string& name, const Pixels& expected) {
    wxImage shot;
    PumpUntil([&] {
      shot = Screenshot(name);
      for (const auto& [at, colour] : expected)
        if (!ColourAt(shot, at, colour)) return false;
      return true;
    });
    return shot;
  }

  // The colour of the screenshot at a point of the panel.
  ::testing::AssertionResult ColourAt(const wxImage& shot, wxPoint client, const wxColour& expected) {
    const wxPoint p = panel_->ClientToScreen(client);
    // A window partly off the screen, or a failed capture, becomes a readable failure instead of a
    // read outside the image.
    if (!shot.IsOk() || p.x < 0 || p.y < 0 || p.x >= shot.GetWidth() || p.y >= shot.GetHeight()) {
      return ::testing::AssertionFailure() << "no pixel at " << p.x << "," << p.y;
    }
    const int r = shot.GetRed(p.x, p.y), g = shot.GetGreen(p.x, p.y), b = shot.GetBlue(p.x, p.y);
    // Each channel may be off by up to 6: for kOk, red 46 accepts 40 to 52.
    if (std::abs(r - expected.Red()) > 6 || std::abs(g - expected.Green()) > 6 || std::abs(b - expected.Blue()) > 6) {
      return ::testing::AssertionFailure() << "(" << r << "," << g << "," << b << ") at " << client.x << ","
                                           << client.y << " instead of " << expected.GetAsString(wxC2S_CSS_SYNTAX);
    }
    return ::testing::AssertionSuccess();
  }

  // For kOkRect this is (34, 146), clear of the dark frame at the edge as well.
  static wxPoint Inside(const wxRect& r) { return wxPoint(r.x + 14, r.y + r.height / 2); }  // left of any label

  // Members are destroyed in reverse order, so the library goes before the folder with its files.
  // The manager comes from the library's factory and is therefore given back earlier, in TearDown.
  testsupport::TempDir tmp_{"lacquer-ui"};
  ImageLibraryLoader library_;
  wxUIActionSimulator sim_;
  wxFrame* frame_ = nullptr;
  LayoutPanel* panel_ = nullptr;
  ILayoutManager* manager_ = nullptr;
};

TEST_F(LayoutWindowTest, ElementsBecomeWindowsWhereTheLayoutPutsThem) {
  auto* ok = Control<wxBitmapButton>(1001);
  auto* toggle = Control<wxBitmapToggleButton>(1002);
  auto* password = Control<wxTextCtrl>(1003);
  ASSERT_TRUE(ok && toggle && password);
  EXPECT_EQ(panel_, ok->GetParent());
  EXPECT_EQ(kOkRect, ok->GetRect());
  EXPECT_EQ(kToggleRect, toggle->GetRect());
  EXPECT_EQ(kPasswordRect, password->GetRect());
  EXPECT_EQ(1001, ok->GetId());
  EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));
  // Making the controls again only moves the windows that exist.
  manager_->CreateControls(static_cast<wxWindow*>(panel_));
  EXPECT_EQ(ok, Control<wxBitmapButton>(1001));
  // Five elements are described, but only the button, the toggle and the password box are windows;
  // the background and the image are just painted.
  EXPECT_EQ(3u, panel_->GetChildren().GetCount());
}

TEST_F(LayoutWindowTest, ClickOnImageButtonSendsItsCommand) {
  auto* ok = Control<wxBitmapButton>(1001);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(Click(ok, [&] { return !panel_->commands.empty(); }));
  // The wait ends at the first command; this shows that the click did not send a second one.
  ASSERT_EQ(1u, panel_->commands.size());
  EXPECT_EQ(1001, panel_->commands[0].id);
}

TEST_F(LayoutWindowTest, ToggleFlipsOncePerClickOnRelease) {
  auto* toggle = Control<wxBitmapToggleButton>(1002);
  ASSERT_TRUE(toggle);
  MoveTo(Centre(toggle));
  // Press and release are sent separately here, unlike in Click, so the state in between can be
  // examined.
  sim_.MouseDown();
  Pump(300);
  EXPECT_FALSE(toggle->GetValue()) << "flipped on the press";
  EXPECT_TRUE(panel_->commands.empty());
  sim_.MouseUp();
  ASSERT_TRUE(PumpUntil([&] { return !panel_->commands.empty(); }));
  EXPECT_TRUE(toggle->GetValue());
  ASSERT_EQ(1u, panel_->commands.size());
  EXPECT_EQ(1002, panel_->commands[0].id);
  EXPECT_TRUE(panel_->commands[0].checked);

  // Pressed, then released away from the button: no click, no flip.
  sim_.MouseDown();
  Pump(200);
  MoveAway();
  sim_.MouseUp();
  Pump(300);
  EXPECT_TRUE(toggle->GetValue());
  EXPECT_EQ(1u, panel_->commands.size());

  // The first command is still recorded, so the effect of this click is the second entry.
  ASSERT_TRUE(Click(toggle, [&] { return panel_->commands.size() >= 2; }));
  EXPECT_FALSE(toggle->GetValue());
  ASSERT_EQ(2u, panel_->commands.size());
  EXPECT_FALSE(panel_->commands[1].checked);
}

TEST_F(LayoutWindowTest, PasswordBoxKeepsWhatIsTypedAndHidesIt) {
  auto* password = Control<wxTextCtrl>(1003);
  ASSERT_TRUE(password);
  // Simulated keys go to the window that has the focus, so typing must wait for it.
  ASSERT_TRUE(Click(password, [&] { return password->HasFocus(); }));
  sim_.Text("hunter2");
  EXPECT_TRUE(PumpUntil([&] { return password->GetValue() == "hunter2"; }));
  // Repeats the comparison so that a failure prints the text actually received.
  EXPECT_EQ("hunter2", password->GetValue());
  // What the GTK entry behind it shows: bullets, not the text.
  using Visibility = int (*)(void*);
  // Looks the function up among the libraries already loaded in the process, so the test needs no
  // GTK headers. It returns 0 when the text is hidden.
  auto visibility = reinterpret_cast<Visibility>(dlsym(RTLD_DEFAULT, "gtk_entry_get_visibility"));
  ASSERT_NE(nullptr, visibility);
  EXPECT_EQ(0, visibility(password->GetHandle()));
  // Its font is as tall as the box less 5 pixels.
  EXPECT_EQ(21, password->GetFont().GetPixelSize().y);
}

TEST_F(LayoutWindowTest, ScreenShowsTheLayout) {
  auto* toggle = Control<wxBitmapToggleButton>(1002);
  auto* ok = Control<wxBitmapButton>(1001);
  auto* password = Control<wxTextCtrl>(1003);
  ASSERT_TRUE(toggle && ok && password);
  ASSERT_TRUE(Click(password, [&] { return password->HasFocus(); }));
  sim_.Text("secret");
  ASSERT_TRUE(Click(toggle, [&] { return toggle->GetValue(); }));
  // Takes the pointer off the toggle, so that neither button shows a hover picture in the
  // screenshot.
  MoveAway();
  Pump(300);
  // GetRight and GetBottom are the last pixels inside, 99 and 89 for the logo. So (89, 79) proves
  // the picture reaches its far corner, and (102, 42) that it stops there.
  const Pixels shown = {{wxPoint(400, 240), kBack},
                        {wxPoint(10, 100), kBack},
                        {Inside(kLogoRect), kLogo},
                        {wxPoint(kLogoRect.GetRight() - 10, kLogoRect.GetBottom() - 10), kLogo},
                        {wxPoint(kLogoRect.GetRight() + 3, kLogoRect.y + 2), kBack},
                        {Inside(kOkRect), kOk},
                        {Inside(kToggleRect), kOn}};
  wxImage shot = ScreenshotShowing("layout-window.png", shown);
  // These checks report which point is wrong if the wait above ran out.
  EXPECT_TRUE(ColourAt(shot, wxPoint(400, 240), kBack));
  EXPECT_TRUE(ColourAt(shot, wxPoint(10, 100), kBack));
  EXPECT_TRUE(ColourAt(shot, Inside(kLogoRect), kLogo));  // 40 x 25 stretched over 80 x 50
  EXPECT_TRUE(ColourAt(shot, wxPoint(kLogoRect.GetRight() - 10, kLogoRect.GetBottom() - 10), kLogo));
  EXPECT_TRUE(ColourAt(shot, wxPoint(kLogoRect.GetRight() + 3, kLogoRect.y + 2), kBack));
  EXPECT_TRUE(ColourAt(shot, Inside(kOkRect), kOk));
  EXPECT_TRUE(ColourAt(shot, Inside(kToggleRect), kOn));  // checked: the pressed picture

  // Only the button under the pointer may change; the checked toggle must keep its picture.
  MoveTo(Centre(ok));
  wxImage hover =
      ScreenshotShowing("layout-window-hover.png", {{Inside(kOkRect), kOkOver}, {Inside(kToggleRect), kOn}});
  EXPECT_TRUE(ColourAt(hover, Inside(kOkRect), kOkOver));
  EXPECT_TRUE(ColourAt(hover, Inside(kToggleRect), kOn));
}

// The parent may go before the manager: the manager then has no windows left
// to destroy.
TEST_F(LayoutWindowTest, ParentDestroyedBeforeTheManager) {
  ASSERT_NE(nullptr, Control<wxBitmapButton>(1001));
  frame_->Destroy();
  // Tells TearDown to leave the frame and the panel alone; panel_ dangles once the deletion has
  // run.
  frame_ = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return manager_->GetControl(1001) == nullptr; }));
  EXPECT_EQ(nullptr, manager_->GetControl(1001));
  EXPECT_EQ(nullptr, manager_->GetControl(1003));
  // The element itself is still known to the manager; only its window is gone.
  EXPECT_EQ(1, manager_->IsButton(1001));
}

}  // namespace

// Starts wxWidgets by hand instead of through its usual entry macro, so that the tests run between
// start and cleanup.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The application object must be set before wxEntryStart; wxEntryCleanup deletes it.
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  wxInitAllImageHandlers();
  // Sends log messages to stderr instead of message boxes, which would wait for a user. The call
  // returns the previous target, which the caller has to delete.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // A failed wx assertion counts as a test failure rather than opening a dialog.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " in " << func << " at " << file << ":" << line << ": " << msg;
  });
  int result = 0;
  {
    // Keeps one event loop active for the whole run. The block ends it before wx is shut down.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
