/*
 * Ties the address bar, the view and the action engine of one frame together. A picked or typed
 * address either opens a node through OpenTitle() or navigates within the current node through
 * NavigateFromAddress(), which reads its path back from the address bar, so callers set the bar
 * first. The outcome of a listing returns through OnNavigated(), and a failure leads back to the
 * node and folder remembered in previousNode_ and previousPath_. Work from other threads or from
 * handlers that must finish first is posted with CallAfter(). Closing passes through a chain of
 * vetoes before CloseNow() gives the frame up.
 */
#include "shell/ui/frame/MainFrame.h"

#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "shell/storage/log/SessionLog.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/dialogs/DlgAbout.h"
#include "shell/ui/dialogs/DlgModalDialog.h"
#include "shell/ui/dialogs/DlgProgress.h"
#include "shell/ui/frame/AddressBar.h"
#include "shell/ui/frame/FrameDecisions.h"
#include "shell/ui/frame/SkyfoldView.h"

namespace {

wxString Text(int id) { return wxString::FromUTF8(ShellString(id)); }

// A function-local static is built on first use, so the hooks can be set before any frame exists.
// All frames share this one set and look it up at each use, so a later change reaches frames that
// are already open.
CMainFrame::NodeDialogHooks& Hooks() {
  static CMainFrame::NodeDialogHooks hooks;
  return hooks;
}

std::function<void(CMainFrame&)>& CheckUpdatesHook() {
  static std::function<void(CMainFrame&)> hook;
  return hook;
}

// Empties the clipboard only while it holds this program's data; what
// another program put there stays.
void EmptyOwnClipboard() {
  if (wxTheClipboard->Open()) {
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
  }
}

}  // namespace

void CMainFrame::SetNodeDialogHooks(NodeDialogHooks hooks) { Hooks() = std::move(hooks); }

void CMainFrame::SetCheckUpdatesHook(std::function<void(CMainFrame&)> hook) {
  CheckUpdatesHook() = std::move(hook);
}
const CMainFrame::NodeDialogHooks& CMainFrame::nodeDialogHooks() { return Hooks(); }

CMainFrame::CMainFrame(CSkyfoldApp& app) : CTopLevelFrame(app, Text(800)) {
  // 2. Size and the smallest size.
  SetMinSize(wxSize(356, 356));
  SetIcon(wxArtProvider::GetIcon(wxART_GO_HOME, wxART_FRAME_ICON));
  // The menu handlers bound here use view_, which is still null at this point. That holds because
  // they read it when an event arrives, not when they are bound.
  BuildMenu();
  BuildToolBar();
  // 3-4. The address bar with its label, in a band above the view.
  auto* panel = new wxPanel(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* band = new wxBoxSizer(wxHORIZONTAL);
  band->Add(new wxStaticText(panel, wxID_ANY, Text(850)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  addressBar_ = new CAddressBar(panel, this);
  band->Add(addressBar_, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 3);
  sizer->Add(band, 0, wxEXPAND);
  view_ = new CSkyfoldView(panel, this);
  sizer->Add(view_, 1, wxEXPAND);
  panel->SetSizer(sizer);
  // 5. Three status parts: up to width - 200, to width - 100, to the edge.
  CreateStatusBar(3);
  SetStatusParts();
  // 6. The hidden progress window.
  progress_ = new CDlgProgress(this, [this] { engine_.Cancel(); });
  progress_->CreateModeless();
  // 7. The action engine.
  engine_.SetFileSystemService(&fileSystem_);
  engine_.SetMonitorManager(&app_.monitorManager());
  // Listings run without the progress window; a batch that wants it says so.
  engine_.SetSilent(true);
  engine_.Start();
  engine_.SetProgressSink(progress_);

  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_ACTIVATE, &CMainFrame::OnActivate, this);
  Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
  Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
  // What the first sight of the frame does not need waits for its first paint.
  view_->RowWindow()->Bind(wxEVT_PAINT, &CMainFrame::OnFirstPaint, this);
}

// Runs once: it unbinds itself on the first paint. The address entries are filled through
// CallAfter(), after the paint handling has returned, so they do not delay the first picture.
void CMainFrame::OnFirstPaint(wxPaintEvent& event) {
  // Without Skip() this handler would swallow the event and the row window would not draw itself.
  event.Skip();
  view_->RowWindow()->Unbind(wxEVT_PAINT, &CMainFrame::OnFirstPaint, this);
  CallAfter([this] { addressBar_->ShowAllEntries(); });
}

CMainFrame::~CMainFrame() {
  // 1-3. The engine stops (its sink cleared first) before the progress
  // window goes, so no action reports to a deleted window.
  engine_.SetProgressSink(nullptr);
  engine_.Stop();
  view_->StopCountingBatches();
  // 4. The progress window is a child and goes with the frame.
}

// Builds the menus and binds their handlers to the frame by MenuId(). The toolbar uses the same
// ids, so a tool and its menu item run the same handler and share the same enabled state.
void CMainFrame::BuildMenu() {
  auto* file = new wxMenu;
  file->Append(MenuId(ID_FILE_NEW_FRAME), Text(IDS_MENU_NEW_WINDOW) + "\tCtrl+N");
  file->Append(MenuId(ID_FILE_OPEN), Text(IDS_MENU_OPEN));
  file->AppendSeparator();
  file->Append(MenuId(ID_FILE_NEW_FOLDER), Text(IDS_MENU_NEW_FOLDER));
  auto* shortcut = new wxMenu;
  shortcut->Append(MenuId(ID_FILE_NEW_SHORTCUT_DESKTOP), Text(IDS_MENU_SHORTCUT_DESKTOP));
  shortcut->Append(MenuId(ID_FILE_NEW_SHORTCUT_MYDOCS), Text(IDS_MENU_SHORTCUT_MYDOCS));
  shortcut->Append(MenuId(ID_FILE_NEW_SHORTCUT_CUSTOM), Text(IDS_MENU_SHORTCUT_CUSTOM));
  file->AppendSubMenu(shortcut, Text(IDS_MENU_CREATE_SHORTCUT));
  file->Append(MenuId(ID_FILE_COPY_URL), Text(IDS_MENU_COPY_URL));
  // F2, Delete and F5 are the view's keys: a menu's accelerator of an item
  // whose state is only updated when the menu opens would swallow them.
  file->Append(MenuId(ID_FILE_RENAME), Text(IDS_MENU_RENAME));
  file->Append(MenuId(ID_FILE_EDIT), Text(IDS_MENU_EDIT_NODE));
  file->Append(MenuId(ID_FILE_DELETE), Text(IDS_MENU_DELETE));
  file->AppendSeparator();
  file->Append(MenuId(ID_FILE_ADD_NODE), Text(IDS_MENU_ADD_NODE));
  file->Append(MenuId(ID_FILE_ADD_SHARED_FOLDER), Text(IDS_MENU_ADD_SHARED_FOLDER));
  file->AppendSeparator();
  file->Append(MenuId(ID_APP_EXIT_APPLICATION), Text(IDS_MENU_EXIT));
  // The keys of the edit commands are the view's own (Ctrl+X, C, V, A),
  // so that they reach a running label edit.
  auto* edit = new wxMenu;
  edit->Append(MenuId(ID_EDIT_CUT), Text(IDS_MENU_CUT));
  edit->Append(MenuId(ID_EDIT_COPY), Text(IDS_MENU_COPY));
  edit->Append(MenuId(ID_EDIT_PASTE), Text(IDS_MENU_PASTE));
  edit->AppendSeparator();
  edit->Append(MenuId(ID_EDIT_SELECT_ALL), Text(IDS_MENU_SELECT_ALL));
  auto* view = new wxMenu;
  view->AppendCheckItem(MenuId(ID_VIEW_ICON), Text(IDS_MENU_ICON));
  view->AppendCheckItem(MenuId(ID_VIEW_SMALL_ICON), Text(IDS_MENU_SMALL_ICON));
  view->AppendCheckItem(MenuId(ID_VIEW_LIST), Text(IDS_MENU_LIST));
  view->AppendCheckItem(MenuId(ID_VIEW_DETAIL), Text(IDS_MENU_DETAIL));
  view->AppendSeparator();
  auto* arrange = new wxMenu;
  arrange->AppendCheckItem(MenuId(ID_VIEW_ARRANGE_BY_NAME), Text(IDS_MENU_BY_NAME));
  arrange->AppendCheckItem(MenuId(ID_VIEW_ARRANGE_BY_SIZE), Text(IDS_MENU_BY_SIZE));
  arrange->AppendCheckItem(MenuId(ID_VIEW_ARRANGE_BY_TYPE), Text(IDS_MENU_BY_TYPE));
  arrange->AppendCheckItem(MenuId(ID_VIEW_ARRANGE_BY_DATE), Text(IDS_MENU_BY_DATE));
  view->AppendSubMenu(arrange, Text(IDS_MENU_ARRANGE_BY));
  view->Append(MenuId(ID_VIEW_REFRESH), Text(IDS_MENU_REFRESH));
  auto* tools = new wxMenu;
  tools->Append(MenuId(ID_NODE_CONFIGURATION), Text(IDS_MENU_NODE_CONFIGURATION));
  tools->Append(MenuId(ID_APP_CHECK_UPDATES), Text(IDS_MENU_CHECK_UPDATES));
  auto* help = new wxMenu;
  help->Append(MenuId(ID_APP_ABOUT_SHELL), Text(IDS_MENU_ABOUT));
  auto* bar = new wxMenuBar;
  bar->Append(file, Text(IDS_MENU_FILE));
  bar->Append(edit, Text(IDS_MENU_EDIT));
  bar->Append(view, Text(IDS_MENU_VIEW));
  bar->Append(tools, Text(IDS_MENU_TOOLS));
  bar->Append(help, Text(IDS_MENU_HELP));
  SetMenuBar(bar);

  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { app_.OpenNodeInNewFrame(nullptr, "/"); },
      MenuId(ID_FILE_NEW_FRAME));
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { RunNodeDialog(kNewNode); }, MenuId(ID_FILE_ADD_NODE));
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { RunNodeDialog(kNewSharedFolder); },
      MenuId(ID_FILE_ADD_SHARED_FOLDER));
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { app_.OnAppExit(); }, MenuId(ID_APP_EXIT_APPLICATION));
  // This is not the id of the menu's Refresh item: that one, ID_VIEW_REFRESH, goes to the view
  // with the commands below, while this one runs the frame's own OnRefresh().
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnRefresh(); }, MenuId(ID_VIEW_REFRESH_FRAME));
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnNodeConfiguration(); }, MenuId(ID_NODE_CONFIGURATION));
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnAppAbout(); }, MenuId(ID_APP_ABOUT_SHELL));
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        if (CheckUpdatesHook()) CheckUpdatesHook()(*this);
      },
      MenuId(ID_APP_CHECK_UPDATES));
  // The view's commands: run by the view, enabled by its command table.
  for (int command : {ID_FILE_OPEN,
                      ID_FILE_NEW_FOLDER,
                      ID_FILE_NEW_SHORTCUT_DESKTOP,
                      ID_FILE_NEW_SHORTCUT_MYDOCS,
                      ID_FILE_NEW_SHORTCUT_CUSTOM,
                      ID_FILE_COPY_URL,
                      ID_FILE_RENAME,
                      ID_FILE_EDIT,
                      ID_FILE_DELETE,
                      ID_EDIT_CUT,
                      ID_EDIT_COPY,
                      ID_EDIT_PASTE,
                      ID_EDIT_SELECT_ALL,
                      ID_VIEW_ICON,
                      ID_VIEW_SMALL_ICON,
                      ID_VIEW_LIST,
                      ID_VIEW_DETAIL,
                      ID_VIEW_ARRANGE_BY_NAME,
                      ID_VIEW_ARRANGE_BY_SIZE,
                      ID_VIEW_ARRANGE_BY_TYPE,
                      ID_VIEW_ARRANGE_BY_DATE,
                      ID_VIEW_REFRESH}) {
    // The command is captured by value, as the loop variable is gone by the time the handler runs.
    Bind(
        wxEVT_MENU, [this, command](wxCommandEvent&) { view_->RunCommand(command); }, MenuId(command));
    Bind(
        wxEVT_UPDATE_UI,
        [this, command](wxUpdateUIEvent& e) {
          // IsCommandEnabled() may give no answer for a command; the item is then disabled.
          e.Enable(IsCommandEnabled(command, view_->CommandState()).value_or(false));
          if (command >= ID_VIEW_ICON && command <= ID_VIEW_DETAIL) {
            // Maps the four style commands, in menu order, to the view's style numbers:
            // ID_VIEW_DETAIL is at index 3 and is checked while ViewStyle() is 1. The index is
            // right only while the four ids are consecutive and in this order.
            static const int styles[] = {0, 2, 3, 1};
            e.Check(view_->ViewStyle() == styles[command - ID_VIEW_ICON]);
          } else if (command >= ID_VIEW_ARRANGE_BY_NAME && command <= ID_VIEW_ARRANGE_BY_DATE) {
            // The distance from the by-name command is the column number: name 0, size 1, type 2,
            // date 3. The ids must stay consecutive in that order. In the node list none of them
            // is checked.
            e.Check(frameMode_ == ViewMode::kFolderView &&
                    view_->sortColumn() == command - ID_VIEW_ARRANGE_BY_NAME);
          }
        },
        MenuId(command));
  }
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(app_.OnUpdateAppExit()); },
      MenuId(ID_APP_EXIT_APPLICATION));
  // The updater is reached only by other means.
  Bind(
      wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) { e.Enable(CSkyfoldApp::OnUpdateAppCheckUpdates()); },
      MenuId(ID_APP_CHECK_UPDATES));
  // The two add commands need a dialog hook to run and make sense in the node list, so they are
  // disabled inside a node's folders.
  auto nodeDialogs = [this](wxUpdateUIEvent& e) {
    e.Enable(static_cast<bool>(Hooks().run) && frameMode_ == ViewMode::kNodeView);
  };
  Bind(wxEVT_UPDATE_UI, nodeDialogs, MenuId(ID_FILE_ADD_NODE));
  Bind(wxEVT_UPDATE_UI, nodeDialogs, MenuId(ID_FILE_ADD_SHARED_FOLDER));
}

void CMainFrame::BuildToolBar() {
  wxToolBar* bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
  const wxSize size(22, 22);
  // A tool is its menu command: the menu's text without its mnemonic
  // (also the "(&E)" form).
  auto tool = [&](int command, int text, const wxArtID& art) {
    wxString label = Text(text);
    // Cuts a trailing mnemonic in brackets: "Refresh (&R)" becomes "Refresh " and Trim() drops the
    // blank. The plain form, "&Refresh", is left to wxStripMenuCodes() below.
    const int mnemonic = label.Find("(&");
    if (mnemonic != wxNOT_FOUND && label.EndsWith(")")) label = label.Left(mnemonic).Trim();
    label = wxStripMenuCodes(label);
    bar->AddTool(MenuId(command), label, wxArtProvider::GetBitmap(art, wxART_TOOLBAR, size), label);
  };
  tool(ID_FILE_NEW_FRAME, IDS_MENU_NEW_WINDOW, wxART_NEW);
  tool(ID_NODE_CONFIGURATION, IDS_MENU_NODE_CONFIGURATION, wxART_GO_HOME);
  tool(ID_VIEW_REFRESH, IDS_MENU_REFRESH, wxART_REDO);
  bar->AddSeparator();
  tool(ID_FILE_NEW_FOLDER, IDS_MENU_NEW_FOLDER, wxART_NEW_DIR);
  tool(ID_FILE_DELETE, IDS_MENU_DELETE, wxART_DELETE);
  bar->AddSeparator();
  tool(ID_FILE_ADD_NODE, IDS_MENU_ADD_NODE, wxART_PLUS);
  tool(ID_APP_ABOUT_SHELL, IDS_MENU_ABOUT, wxART_INFORMATION);
  // Tools added to a wxToolBar take effect only after Realize(), so it stays behind the last tool.
  bar->Realize();
}

void CMainFrame::SetStatusParts() {
  if (!GetStatusBar()) return;
  // The -1 part takes what the fixed ones leave: a bar 500 wide is split into about 300, 100 and
  // 100.
  int widths[3] = {-1, 100, 100};
  SetStatusWidths(3, widths);
}

void CMainFrame::OnSize(wxSizeEvent& event) {
  SetStatusParts();
  // Skipping lets wxFrame's own size handling run, which stretches the panel, and with it the
  // address bar and view, over the frame.
  event.Skip();
}

void CMainFrame::OnIconize(wxIconizeEvent& event) {
  event.Skip();
  // The same event reports minimizing and restoring; the rest is for restoring. An idle view gets
  // its progress window hidden, while a busy one has it raised only if it was already showing.
  if (event.IsIconized()) return;
  // Restored: the progress window comes back with a running transfer.
  if (!view_->IsBusy())
    progress_->HideProgress();
  else if (progress_->IsProgressShown())
    progress_->Raise();
}

void CMainFrame::OnActivate(wxActivateEvent& event) {
  if (event.GetActive()) {
    // The frame the user last activated becomes the application's main window, before file monitor
    // notices held back until now are delivered.
    app_.SetMainWindow(this);
    app_.DeliverPendingFileMonitors();
  }
  event.Skip();
}

void CMainFrame::PostNodeStatusChanged(const std::string& title) {
  // The title is copied into the posted call, so the caller's string may go away. The mode is
  // tested when the call runs, not when it is posted, because the frame may have entered a folder
  // in between.
  CallAfter([this, title] {
    if (frameMode_ == ViewMode::kNodeView) view_->UpdateNodeStatus(title);
  });
}

void CMainFrame::SendRefresh() { OnRefresh(); }

bool CMainFrame::PostFrameCommand(int command, std::function<void()> handled) {
  // Other commands are refused, and `handled` is then not called.
  if (command != ID_VIEW_REFRESH_FRAME) return false;
  // True means posted, not done. `handled` runs later on the frame's thread, once the refresh has
  // been asked for; the listing itself may still be under way.
  CallAfter([this, handled = std::move(handled)] {
    if (frameMode_ == ViewMode::kNodeView)
      ShowNodeListRoot();
    else
      view_->OnEngineRefresh();
    handled();
  });
  return true;
}

void CMainFrame::OnRefresh() {
  if (frameMode_ == ViewMode::kNodeView) {
    ShowNodeListRoot();
  } else if (frameMode_ == ViewMode::kFolderView) {
    // Lists the folder of the selected address entry again, then sets title and address from the
    // path the view reports. A frame whose mode is still kNone does nothing here.
    NavigateFromAddress();
    UpdateWindowTitle(view_->GetCurrentPath());
  }
}

// Sets the address bar as well as the title, which is why callers use it to prepare
// NavigateFromAddress(). Without a current node the title is string 800; a disk node shows its
// path alone, another node its name and path.
void CMainFrame::UpdateWindowTitle(const std::string& path) {
  std::string title = ShellString(800);
  addressBar_->SetPath(path);
  if (CNodeItem* node = nodeState_.currentNode) {
    title = IsDiskNode(*node) ? FormatShellString(802, path) : FormatShellString(801, node->nodeName, path);
  }
  SetTitle(wxString::FromUTF8(title));
}

// Returns 1 when a navigation has started, not when it has succeeded; the result of the listing
// comes later through OnNavigated().
int CMainFrame::NavigateFromAddress() {
  const AddressItemData* data = addressBar_->SelectedData();
  if (!data || data->kind == 0) {
    LogText(SL_WARNING, "CMainFrame::NavigateFromAddress(): no folder item is selected");
    return 0;
  }
  std::string path;
  // Entries of kinds 1 and 2 carry a node title instead of a path, so the current node's own
  // folder is used. Folder entries carry their full path in the text.
  if (data->kind == 1 || data->kind == 2) {
    if (!nodeState_.currentNode) return 0;
    path = nodeState_.currentNode->folder;
  } else {
    path = data->text;
  }
  // The flag covers just the call to Navigate(): a close request that arrives while it is set is
  // vetoed by OnClose().
  navigating_ = 1;
  bool started = view_->Navigate(path);
  navigating_ = 0;
  if (started) return 1;
  // The navigation never started, so there is no status from a listing; -1 selects message 203.
  ShowNavigationFailure(-1, path);
  return 0;
}

void CMainFrame::OnNavigated(const std::string& path, int status) {
  if (status == 200) {
    // The new place is reached, so there is nothing left to go back to.
    previousNode_ = nullptr;
    // A navigation that waits behind this one sets the address itself.
    if (!view_->IsListing()) UpdateWindowTitle(view_->GetCurrentPath());
    return;
  }
  ShowNavigationFailure(status, path);
}

void CMainFrame::ShowNavigationFailure(int status, const std::string& path) {
  LogText(SL_ERROR,
          "CMainFrame::NavigateFromAddress(): CSkyfoldView::Navigate() failed with arg: \"" + path + "\"");
  NavigationMessage message = NavigationMessageOf(status);
  // Only message 207, the one for statuses without their own text, takes the number: status 500 is
  // shown in it, while 404 gives message 205 as it stands.
  std::string text = message.stringId == 207 ? FormatShellString(207, status) : ShellString(message.stringId);
  // Which node and where: the message alone does not say.
  if (const CNodeItem* node = nodeState_.currentNode)
    text = "\"" + node->title + "\" (" + node->address + ")\n" + path + "\n\n" + text;
  wxMessageBox(wxString::FromUTF8(text), Text(800), wxOK | wxICON_EXCLAMATION, this);
  // Opening another node failed: back to the node and folder shown before.
  if (previousNode_ && previousNode_ != nodeState_.currentNode) {
    CNodeItem* back = previousNode_;
    // Cleared before OpenNode(), so that a failure on the way back does not try to go back again.
    previousNode_ = nullptr;
    if (previousMode_ == ViewMode::kFolderView && view_->OpenNode(back->title, previousPath_)) return;
  }
  previousNode_ = nullptr;
  if (frameMode_ != ViewMode::kFolderView) {
    ShowNodeListRoot();
    return;
  }
  // The rows stay; the address shows their folder again.
  if (!view_->IsListing()) UpdateWindowTitle(view_->GetCurrentPath());
}

void CMainFrame::ShowNodeListRoot() {
  // Style changes are saved first, while nodeState_ still names the node they belong to.
  view_->SaveNodeStyleChanges();
  nodeState_.currentNode = nullptr;
  nodeState_.changed = 0;
  // Comes after currentNode is cleared: with a node still set, the title would show that node
  // instead of the plain program name.
  UpdateWindowTitle("/");
  view_->ShowNodeList();
  app_.StartMonitorThread();
}

void CMainFrame::SetProgressTitle(int stringId) { progress_->SetTitle(Text(stringId)); }
void CMainFrame::SetProgressPreparing() { progress_->SetCaptionText(ShellString(304)); }

void CMainFrame::RunNodeDialog(NodeDialog dialog) {
  if (Hooks().run) Hooks().run(*this, dialog);
}

// Opens a node and remembers where the frame was. A node that cannot be opened at once is handled
// here; a listing that fails later is handled by ShowNavigationFailure(), using the same
// remembered values.
void CMainFrame::OpenTitle(const std::string& title, const std::string& path) {
  // Taken before OpenNode(), which changes the current node, path and mode.
  previousNode_ = nodeState_.currentNode;
  previousPath_ = view_->GetCurrentPath();
  previousMode_ = frameMode_;
  if (frameMode_ == ViewMode::kFolderView) view_->SaveNodeStyleChanges();
  EmptyOwnClipboard();
  if (!view_->OpenNode(title, path)) {
    CNodeItem* back = previousNode_;
    previousNode_ = nullptr;
    // From a folder of a node the frame returns to that node and folder; from the node list, or
    // with no node before, it shows the list again.
    if (previousMode_ != ViewMode::kFolderView || !back) {
      ShowNodeListRoot();
    } else {
      view_->OpenNode(back->title, previousPath_);
    }
  }
  view_->SetFocus();
}

void CMainFrame::OnAddressSelChange() {
  const AddressItemData* data = addressBar_->SelectedData();
  if (!data) return;
  view_->Refresh();
  // A copy, because the pointer leads into the address bar's own entries and the calls below set
  // the bar anew.
  AddressItemData picked = *data;
  if (picked.kind == 0) {
    EmptyOwnClipboard();
    ShowNodeListRoot();
  } else if (picked.kind == 1 || picked.kind == 2) {
    OpenTitle(picked.text, "/");
  } else {
    // A folder entry belongs to the node already open, so no node is switched: the bar and title
    // take the path and the frame navigates to it.
    UpdateWindowTitle(addressBar_->Text());
    if (frameMode_ == ViewMode::kFolderView) NavigateFromAddress();
  }
  view_->SetFocus();
}

void CMainFrame::OnAddressEntered() {
  TypedAddress typed = ClassifyTypedAddress(app_.nodeList(), addressBar_->Text());
  switch (typed.kind) {
    case TypedAddress::kOpenNode:
      OpenTitle(typed.title, typed.path);
      break;
    case TypedAddress::kUnknownNode:
      wxMessageBox(Text(212), Text(800), wxOK | wxICON_EXCLAMATION, this);
      if (frameMode_ != ViewMode::kFolderView) {
        ShowNodeListRoot();
      } else {
        // Puts the address of the folder still shown back over the typed text, then lists that
        // folder again.
        UpdateWindowTitle(view_->GetCurrentPath());
        NavigateFromAddress();
      }
      break;
    case TypedAddress::kPath:
      if (frameMode_ == ViewMode::kFolderView) {
        // The typed path goes into the address bar first, since NavigateFromAddress() takes its
        // path from the selected entry and not from an argument.
        UpdateWindowTitle(typed.path);
        NavigateFromAddress();
      } else {
        // No node to look in: the node list stays.
        UpdateWindowTitle("/");
      }
      break;
  }
  view_->SetFocus();
}

// Opens no dialog: the command leads to the node list, where the nodes can be chosen.
void CMainFrame::OnNodeConfiguration() {
  EmptyOwnClipboard();
  ShowNodeListRoot();
}

void CMainFrame::OnAppAbout() {
  CDlgAbout dialog(this);
  // Points at a dialog on the stack, so it is set only while ShowModal() runs. OnClose() uses it
  // to tell that the box is open.
  about_ = &dialog;
  int result = dialog.ShowModal();
  about_ = nullptr;
  // The close is posted, so the dialog and this handler are finished before the frame goes.
  if (result == kEndModalCloseFrameAfter) CallAfter([this] { OnFrameCloseRequest(); });
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  // A close that cannot be refused skips the checks below, as a veto would have no effect.
  if (!event.CanVeto()) {
    CloseNow();
    return;
  }
  // 1. Not while a navigation waits.
  if (navigating_) {
    event.Veto();
    return;
  }
  // 2. Not while a transfer runs: its progress comes forward.
  if (view_->IsBusy()) {
    if (progress_->IsProgressShown()) progress_->Raise();
    event.Veto();
    return;
  }
  // 3. Open dialogs end first; the one asked with 8 closes the frame after.
  bool noneOpen = !Hooks().closeAll || Hooks().closeAll(*this);
  if (!noneOpen) {
    CDlgModalDialog::EndModalFor(this, kEndModalFrameClosing, true);
    event.Veto();
    return;
  }
  if (about_) {
    // The pointer is copied, as about_ is reset when the box ends. The call is posted to the
    // dialog itself; its result then makes OnAppAbout() close the frame, so this close can be
    // vetoed.
    about_->CallAfter([about = about_] { about->OnEndModal(kEndModalCloseFrameAfter); });
    event.Veto();
    return;
  }
  CDlgModalDialog::EndModalFor(this, kEndModalFrameClosing, false);
  CloseNow();
}

void CMainFrame::OnFrameCloseRequest() { CloseNow(); }

void CMainFrame::CloseNow() {
  // Destroy() on a frame deletes it later, not at once, so another close can still arrive; the
  // flag keeps the steps below from running twice.
  if (closing_) return;
  closing_ = true;
  view_->SaveNodeStyleChanges();
  // The application chooses another main window while this frame still exists, so it is not left
  // pointing at a deleted one.
  app_.PickNewMainWindow(this);
  Destroy();
}
