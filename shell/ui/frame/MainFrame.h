// The frame the shell opens for the node list and for a node's folders: one
// view, the address bar, menu, toolbar and a status bar of three parts, its
// own file-system service and action engine with the hidden progress window
// of its transfers. It turns address-bar input into navigation, keeps the
// window title, and ends its dialogs before it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/nodes/FrameNodeState.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/browse/CommandTable.h"
#include "shell/ui/frame/TopLevelFrame.h"

class CAddressBar;
class CDlgAbout;
class CDlgProgress;
class CSkyfoldView;
class wxStatusBar;

// Command ids of the frame.
inline constexpr int ID_NODE_CONFIGURATION = 32981;
inline constexpr int ID_APP_ABOUT_SHELL = 32982;
inline constexpr int ID_FILE_ADD_NODE = 32990;
inline constexpr int ID_FILE_ADD_SHARED_FOLDER = 32991;
inline constexpr int WM_FRAME_CLOSE_REQUEST = 0x659;

class CMainFrame : public CTopLevelFrame, public IComnFrameWindow {
 public:
  enum NodeDialog { kNewNode, kNewSharedFolder };
  // Where the node dialogs hook in: `run` shows the dialog for the frame
  // (modal or not) and returns when it is up or done; `closeAll` asks every
  // such dialog of the frame to end with WM_END_MODAL 8 and returns true when
  // none was open. Unset: the commands are disabled.
  struct NodeDialogHooks {
    std::function<void(CMainFrame&, NodeDialog)> run;
    std::function<bool(CMainFrame&)> closeAll;
    // Edits the configuration of `title` in its dialog (modal); the
    // dialog's result and whether it saved. Unset: nothing is edited.
    std::function<std::pair<int, bool>(CMainFrame&, const std::string& title)> edit;
  };
  static void SetNodeDialogHooks(NodeDialogHooks hooks);
  static const NodeDialogHooks& nodeDialogHooks();
  // Command 32980 "Check for Updates": the program's updater for the frame.
  // It comes only by other means than the menu, whose item stays disabled.
  static void SetCheckUpdatesHook(std::function<void(CMainFrame&)> hook);

  explicit CMainFrame(CSkyfoldApp& app);
  ~CMainFrame() override;

  // ITopLevelFrame.
  void PostNodeStatusChanged(const std::string& title) override;
  void SendRefresh() override;
  // IComnFrameWindow (the engine's refresh, from its thread): the folder is
  // listed again without the engine waiting for the listing.
  bool PostFrameCommand(int command, std::function<void()> handled) override;

  void UpdateWindowTitle(const std::string& path);
  // Starts the navigation to the address bar's item; 0 when none started.
  int NavigateFromAddress();
  // The outcome of a listing the view started (200 success): the address
  // follows the folder shown; a failure shows its message and goes back.
  void OnNavigated(const std::string& path, int status);
  void OpenTitle(const std::string& title, const std::string& path);
  void ShowNodeListRoot();
  void SetProgressTitle(int stringId);
  void SetProgressPreparing();
  void RunNodeDialog(NodeDialog dialog);

  // Address-bar input (posted by the address bar).
  void OnAddressSelChange();
  void OnAddressEntered();

  ViewMode frameMode() const { return frameMode_; }
  void SetFrameMode(ViewMode mode) { frameMode_ = mode; }
  CFrameNodeState& nodeState() { return nodeState_; }
  CCrvComnManager& engine() { return engine_; }
  CSkyfoldView* view() { return view_; }
  CAddressBar* addressBar() { return addressBar_; }
  CDlgProgress* progress() { return progress_; }
  wxStatusBar* statusBar() { return GetStatusBar(); }

 private:
  void BuildMenu();
  void BuildToolBar();
  void OnClose(wxCloseEvent& event);
  void OnActivate(wxActivateEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnFirstPaint(wxPaintEvent& event);
  void OnNodeConfiguration();
  void OnAppAbout();
  void OnRefresh();
  void OnFrameCloseRequest();
  void CloseNow();
  void SetStatusParts();
  void ShowNavigationFailure(int status, const std::string& path);

  CCrvFileSystemService fileSystem_;
  CCrvComnManager engine_;
  ViewMode frameMode_ = ViewMode::kNone;
  CFrameNodeState nodeState_;
  CDlgProgress* progress_ = nullptr;
  CDlgAbout* about_ = nullptr;
  int navigating_ = 0;
  CAddressBar* addressBar_ = nullptr;
  CSkyfoldView* view_ = nullptr;
  bool closing_ = false;
  // The node and folder to go back to when opening another node fails.
  CNodeItem* previousNode_ = nullptr;
  std::string previousPath_;
  ViewMode previousMode_ = ViewMode::kNone;
};
