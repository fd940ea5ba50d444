#include "shell/ui/dropwx/FolderDragDrop.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "shell/storage/backend/CrvFileTransferInterface.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/dialogs/DlgProgress.h"
#include "shell/ui/dnd/DropActions.h"
#include "shell/ui/dnd/TrashedCopies.h"
#include "shell/ui/dropwx/DragImage.h"

namespace {
constexpr const char* kEmptyClipboardFormatName = "CorvaneShellEmptyClipboard";
}  // namespace

wxBitmap IFolderDropView::CreateDragImage(wxPoint*) const { return wxBitmap(); }

bool IFolderDropView::AskDeleteTrashed() {
  return wxMessageBox(wxString::FromUTF8(ShellString(214)), wxString::FromUTF8(ShellString(800)),
                      wxYES_NO | wxICON_QUESTION) == wxYES;
}

wxDragResult DragResultOfEffect(int effect) {
  if (effect == DROPEFFECT_MOVE) return wxDragMove;
  if (effect == DROPEFFECT_COPY) return wxDragCopy;
  return wxDragNone;
}

int EffectOfRightDropCommand(int command) {
  if (command == ID_RIGHTDRAG_COPY) return DROPEFFECT_COPY;
  if (command == ID_RIGHTDRAG_MOVE) return DROPEFFECT_MOVE;
  return DROPEFFECT_NONE;
}

int EffectOfDragResult(wxDragResult result) {
  if (result == wxDragMove) return DROPEFFECT_MOVE;
  if (result == wxDragCopy) return DROPEFFECT_COPY;
  return DROPEFFECT_NONE;
}

namespace {

int waitsUnderWay = 0;
CDlgProgress* stagingProgress = nullptr;

// The staging of the drag under way, cancelled when the drop lands in this
// program (which takes the private record and needs no copies).
std::weak_ptr<StagingJob>& DragStaging() {
  static std::weak_ptr<StagingJob> job;
  return job;
}

// The progress window of copies another program waits for: "Downloading...",
// the file under way with its bytes and speed, and the files done. It comes
// up when the wait lasts, and then it alone takes input (the other windows
// are disabled, as under a modal dialog); its Cancel ends the staging (the
// file under way leaves no partial copy) and the other program gets what
// arrived whole.
class StagingProgressWindow {
 public:
  explicit StagingProgressWindow(const std::shared_ptr<StagingJob>& job) : job_(job) { busy_.emplace(); }
  ~StagingProgressWindow() {
    others_.reset();
    if (window_) {
      stagingProgress = nullptr;
      window_->HideProgress();
      window_->Destroy();
    }
  }

  // True while the window is up.
  bool Update() {
    const auto now = std::chrono::steady_clock::now();
    if (!window_ && now - began_ >= kShowAfter) Show();
    if (!window_ || now - shown_ < kRefresh) return window_ != nullptr;
    shown_ = now;
    const StagingJob::FileProgress file = job_->Current();
    if (file.path != file_) {
      file_ = file.path;
      fileBegan_ = now;
      window_->SetCaptionText(FormatText("\"%s\"", file.path.c_str()));
    }
    window_->SetOverallRange(static_cast<int>(job_->Files()));
    window_->SetOverallPos(static_cast<int>(job_->FilesStaged()));
    window_->SetCountText(FormatText("%zu/%zu", job_->FilesStaged(), job_->Files()));
    window_->SetFileRange(static_cast<int64_t>(file.size));
    window_->SetFilePos(static_cast<int64_t>(file.bytes));
    const double seconds = std::chrono::duration<double>(now - fileBegan_).count();
    std::string speed = "N/A";
    if (seconds > 0.2)
      FormatTransferSpeed(speed, static_cast<float>(static_cast<double>(file.bytes) / seconds));
    window_->SetSpeedText(speed);
    return true;
  }

 private:
  static constexpr auto kShowAfter = std::chrono::milliseconds(500);
  static constexpr auto kRefresh = std::chrono::milliseconds(200);

  void Show() {
    std::weak_ptr<StagingJob> job = job_;
    auto* window = new CDlgProgress(nullptr, [job] {
      if (auto j = job.lock()) {
        LogText(SL_INFO, "CKFDataSource: the staging of the copies is cancelled");
        j->Cancel();
      }
    });
    if (!window->CreateModeless()) {
      delete window;
      return;
    }
    window_ = stagingProgress = window;
    window_->SetTitle(wxString::FromUTF8(ShellString(300)));
    window_->ShowProgress();
    window_->SetCaptionText(ShellString(304));
    busy_.reset();
    others_.emplace(window_);
    shown_ = std::chrono::steady_clock::time_point();
  }

  std::shared_ptr<StagingJob> job_;
  std::optional<wxBusyCursor> busy_;
  CDlgProgress* window_ = nullptr;
  std::optional<wxWindowDisabler> others_;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_, fileBegan_;
  std::string file_;
};

}  // namespace

bool StagingWaitUnderWay() { return waitsUnderWay > 0; }

CDlgProgress* StagingProgressShown() { return stagingProgress; }

CKFDataSource::CKFDataSource(Mode mode, TransferRecord record, const CNodeItem& node)
    : mode_(mode),
      record_(std::move(record)),
      node_(node),
      privateFormat_(kTransferFormatName),
      uriListFormat_(kUriListFormatName),
      copiedFilesFormat_(kGnomeCopiedFilesFormatName),
      privateData_(EncodeTransferRecord(record_)),
      staging_(mode == kDrag ? StagingJob::Start(record_, node_) : nullptr) {}

CKFDataSource::~CKFDataSource() = default;

wxDataFormat CKFDataSource::GetPreferredFormat(Direction) const { return privateFormat_; }

size_t CKFDataSource::GetFormatCount(Direction dir) const {
  if (dir == Set) return 0;
  return mode_ == kClipboard ? 3 : 2;
}

void CKFDataSource::GetAllFormats(wxDataFormat* formats, Direction dir) const {
  if (dir == Set) return;
  formats[0] = privateFormat_;
  formats[1] = uriListFormat_;
  if (mode_ == kClipboard) formats[2] = copiedFilesFormat_;
}

const std::string& CKFDataSource::Rendered(const wxDataFormat& format) const {
  static const std::string none;
  if (format == privateFormat_) return privateData_;
  if (format != uriListFormat_ && !(mode_ == kClipboard && format == copiedFilesFormat_)) return none;
  if (!staged_) {
    // A request that comes while an earlier one waits gets nothing.
    if (waiting_) return none;
    if (!staging_ && mode_ == kClipboard) staging_ = StagingJob::Start(record_, node_);
    if (staging_ && !staging_->Done()) {
      // Other programs take only files that exist here, whole: wait for the
      // copies, and keep the windows painting and the timers running
      // meanwhile. Input waits for the answer (once the progress window is
      // up, only the input of that window is taken), and so do other
      // clipboard or drag requests; nothing closes or goes away under this
      // call.
      waiting_ = true;
      ++waitsUnderWay;
      LogText(SL_INFO,
              FormatText("CKFDataSource: another program asked for the files; %zu of %zu are local yet",
                         staging_->FilesStaged(), staging_->Files()));
      {
        StagingProgressWindow progress(staging_);
        while (!staging_->WaitFor(std::chrono::milliseconds(20))) {
          const bool shown = progress.Update();
          // With the progress window up, it alone takes the person's input.
          if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER |
                           (shown ? wxEVT_CATEGORY_USER_INPUT : 0));
        }
      }
      --waitsUnderWay;
      waiting_ = false;
    }
    staged_ = staging_ ? staging_->Outcome() : StageOutcome{};
    if (!staging_)
      LogText(SL_ERROR, "CKFDataSource: no staged copies to offer");
    else if (!staged_->delivered.empty())
      staging_->HandedOut();
  }
  if (format == uriListFormat_) {
    if (!uriList_) uriList_ = EncodeUriList(staged_->delivered);
    return *uriList_;
  }
  // Toward other programs a cut is a copy: the node's items stay.
  if (!copiedFiles_) copiedFiles_ = EncodeGnomeCopiedFiles(false, staged_->delivered);
  return *copiedFiles_;
}

size_t CKFDataSource::GetDataSize(const wxDataFormat& format) const { return Rendered(format).size(); }

bool CKFDataSource::GetDataHere(const wxDataFormat& format, void* buffer) const {
  const std::string& data = Rendered(format);
  if (data.empty()) return false;
  std::memcpy(buffer, data.data(), data.size());
  return true;
}

bool CKFDataSource::SetData(const wxDataFormat&, size_t, const void*) { return false; }

CFolderDropTarget::CFolderDropTarget(FolderDragDrop& owner)
    : owner_(owner),
      privateData_(new wxCustomDataObject(wxDataFormat(kTransferFormatName))),
      files_(new wxFileDataObject),
      composite_(new wxDataObjectComposite) {
  composite_->Add(privateData_, true);
  composite_->Add(files_);
  SetDataObject(composite_);
}

namespace {

DropDataKind KindOf(const wxDataFormat& format) {
  if (format == wxDataFormat(kTransferFormatName)) return DropDataKind::kPrivate;
  if (format == wxDataFormat(wxDF_FILENAME) || format == wxDataFormat(kUriListFormatName))
    return DropDataKind::kLocal;
  return DropDataKind::kOther;
}

}  // namespace

wxDragResult CFolderDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult) {
  return DragResultOfEffect(owner_.OnDragEnter(wxPoint(x, y), KindOf(GetMatchingPair())));
}

wxDragResult CFolderDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult) {
  return DragResultOfEffect(owner_.OnDragOver(wxPoint(x, y), KindOf(GetMatchingPair())));
}

void CFolderDropTarget::OnLeave() { owner_.OnDragLeave(); }

bool CFolderDropTarget::OnDrop(wxCoord, wxCoord) { return true; }

wxDragResult CFolderDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult def) {
  int effect = EffectOfDragResult(def);
  if (!GetData()) {
    owner_.OnDropEx(wxPoint(x, y), DropData{}, effect);
    return wxDragNone;
  }
  DropData data;
  wxDataFormat received = composite_->GetReceivedFormat();
  if (KindOf(received) == DropDataKind::kPrivate) {
    // The drop stays in this program: the drag's copies are not needed.
    if (auto staging = DragStaging().lock()) staging->Cancel();
    std::string error;
    auto record = DecodeTransferRecord(
        std::string_view(static_cast<const char*>(privateData_->GetData()), privateData_->GetSize()),
        owner_.View().Nodes(), &error);
    if (record)
      data = std::move(*record);
    else
      LogText(SL_WARNING,
              FormatText("CSkyfoldView::OnDropEx(): the dropped record is refused: %s", error.c_str()));
  } else {
    LocalFiles files;
    for (const auto& name : files_->GetFilenames()) files.paths.push_back(name.utf8_string());
    if (!files.paths.empty()) data = std::move(files);
  }
  if (owner_.RightDrag()) {
    // Answered as a copy: what a move takes away, this side removes itself
    // once the target confirmed it, and never on the strength of this answer.
    owner_.DropAfterAsking(wxPoint(x, y), std::move(data));
    return wxDragCopy;
  }
  return DragResultOfEffect(owner_.OnDropEx(wxPoint(x, y), data, effect));
}

FolderDragDrop::FolderDragDrop(wxWindow* window, IFolderDropView& view) : window_(window), view_(view) {
  window_->SetDropTarget(new CFolderDropTarget(*this));
}

FolderDragDrop::~FolderDragDrop() {
  if (window_) window_->SetDropTarget(nullptr);
}

std::unique_ptr<FolderDragDrop> AttachFolderDragDrop(wxWindow* window, IFolderDropView& view) {
  return std::make_unique<FolderDragDrop>(window, view);
}

namespace {

template <typename Has>
ClipboardOffer OfferOf(Has has) {
  return ClipboardOffer{has(wxDataFormat(kTransferFormatName)) ||
                            has(wxDataFormat(kGnomeCopiedFilesFormatName)) ||
                            has(wxDataFormat(kUriListFormatName)),
                        has(wxDataFormat(wxDF_UNICODETEXT)) || has(wxDataFormat(wxDF_TEXT))};
}

// The clipboard's offer for the command states. Asking the toolkit's
// clipboard and waiting for the owner on every idle turn meets, sooner or
// later, another program taking the clipboard during the wait: the toolkit
// then ends the wait early and takes the late answer for someone else's.
// Here the offer is asked without waiting, once after each change of owner,
// and kept in between.
class ClipboardWatch : public wxEvtHandler {
 public:
  static ClipboardWatch& Get() {
    // Lives as long as the program: the toolkit's clipboard may answer it at
    // any time.
    static auto* watch = new ClipboardWatch;
    return *watch;
  }

  ClipboardOffer Known() {
    const auto now = std::chrono::steady_clock::now();
    // Without word of the owner's changes it asks again now and then.
    if (!asking_ && (stale_ || (!watching_ && now - askedAt_ > std::chrono::seconds(1)))) {
      stale_ = false;
      askedAt_ = now;
      asking_ = wxTheClipboard->IsSupportedAsync(this);
      if (!asking_) stale_ = true;
    }
    return offer_;
  }

  void Learned(ClipboardOffer offer) { offer_ = offer; }

 private:
  ClipboardWatch() {
    Bind(wxEVT_CLIPBOARD_CHANGED, [this](wxClipboardEvent& event) {
      asking_ = false;
      offer_ = OfferOf([&](const wxDataFormat& format) { return event.SupportsFormat(format); });
      // The command states follow at the next idle turn.
      wxWakeUpIdle();
    });
    // The toolkit's clipboard tells of every new owner (this program's too).
    using GetClipboard = gpointer (*)(gpointer selection);
    static auto getClipboard = reinterpret_cast<GetClipboard>(dlsym(RTLD_DEFAULT, "gtk_clipboard_get"));
    constexpr guint kClipboardSelection = 69;  // the CLIPBOARD atom
    if (gpointer clipboard = getClipboard ? getClipboard(GUINT_TO_POINTER(kClipboardSelection)) : nullptr)
      watching_ =
          g_signal_connect(clipboard, "owner-change", G_CALLBACK(&ClipboardWatch::OwnerChanged), this) != 0;
  }

  static void OwnerChanged(gpointer, gpointer, gpointer self) {
    // Called from the toolkit's event handling, also inside a clipboard
    // wait: only noted here.
    static_cast<ClipboardWatch*>(self)->stale_ = true;
    wxWakeUpIdle();
  }

  ClipboardOffer offer_;
  bool stale_ = true;
  bool asking_ = false;
  bool watching_ = false;
  std::chrono::steady_clock::time_point askedAt_;
};

}  // namespace

ClipboardOffer KnownClipboardOffer() { return ClipboardWatch::Get().Known(); }

ClipboardOffer ClipboardOfferNow() {
  if (!wxTheClipboard->Open()) return ClipboardOffer{};
  const ClipboardOffer offer =
      OfferOf([](const wxDataFormat& format) { return wxTheClipboard->IsSupported(format); });
  wxTheClipboard->Close();
  ClipboardWatch::Get().Learned(offer);
  return offer;
}

int FolderDragDrop::KeyState() {
  wxMouseState state = wxGetMouseState();
  return (state.ShiftDown() ? MK_SHIFT : 0) | (state.ControlDown() ? MK_CONTROL : 0);
}

ViewState FolderDragDrop::State() const {
  const CNodeItem* node = view_.FrameNode();
  return ViewState{view_.FolderMode() && node, view_.IsBusy(),
                   view_.CurrentFolder() == "/" && !(node && IsDiskNode(*node))};
}

DragSituation FolderDragDrop::Situation(DropDataKind kind) const {
  DragSituation s;
  s.data = kind;
  s.keys = KeyState();
  auto source = view_.Sources().Current();
  s.sourceViewAlive = source != nullptr;
  s.sourceIsThisView = source && source == view_.TransferHandle();
  const CNodeItem* node = view_.FrameNode();
  s.sameNode = source && node && source->nodeTitle == node->title;
  return s;
}

int FolderDragDrop::OnDragEnter(const wxPoint&, DropDataKind kind) {
  rightDrag_ = wxGetMouseState().RightIsDown();
  return EffectOnEnter(State(), Situation(kind));
}

void FolderDragDrop::DropAfterAsking(const wxPoint& point, DropData data) {
  // The menu waits for the drag to end: a menu cannot take the pointer while
  // the drag holds it. The source view is kept only weakly until then.
  std::weak_ptr<TransferView> source = view_.Sources().Current();
  std::weak_ptr<int> alive = alive_;
  window_->CallAfter([this, alive, source, point, data = std::move(data)] {
    if (alive.expired()) return;
    // wx takes menu ids below 0x7fff only: the items carry the command's
    // offset from a base.
    constexpr int kBase = ID_RIGHTDRAG_COPY - 1;
    wxMenu menu;
    menu.Append(ID_RIGHTDRAG_COPY - kBase, wxString::FromUTF8(ShellString(IDS_MENU_COPY)));
    menu.Append(ID_RIGHTDRAG_MOVE - kBase, wxString::FromUTF8(ShellString(IDS_MENU_MOVE)));
    menu.AppendSeparator();
    menu.Append(ID_RIGHTDRAG_CANCEL - kBase, wxString::FromUTF8(ShellString(IDS_MENU_CANCEL)));
    const int chosen = window_->GetPopupMenuSelectionFromUser(menu, point);
    const int command = chosen == wxID_NONE ? 0 : chosen + kBase;
    if (alive.expired()) return;
    const int effect = EffectOfRightDropCommand(command);
    LogText(SL_INFO, FormatText("CSkyfoldView::OnDropEx(): right-button drop, command %d", command));
    if (effect == DROPEFFECT_NONE) {
      dropRow_.reset();
      view_.HighlightDropRow(nullptr);
      view_.Sources().Clear();
      return;
    }
    rightDrag_ = false;
    if (auto view = source.lock()) view_.Sources().Set(view);
    OnDropEx(point, data, effect);
  });
}

int FolderDragDrop::OnDragOver(const wxPoint& point, DropDataKind kind) {
  bool dragged = false;
  std::optional<ViewItemData> row = view_.RowAt(point, &dragged);
  DragHit hit = DragHit::kNoRow;
  if (row && (row->kind == ITEM_FOLDER || row->kind == ITEM_PARENT)) {
    hit = dragged ? DragHit::kDraggedFolderRow : DragHit::kFolderRow;
  } else if (row) {
    hit = DragHit::kOtherRow;
  }
  if (hit == DragHit::kFolderRow) {
    if (!dropRow_ || dropRow_->name != row->name || dropRow_->kind != row->kind) {
      dropRow_ = row;
      view_.HighlightDropRow(&*dropRow_);
    }
  } else if (hit != DragHit::kOtherRow && dropRow_) {
    dropRow_.reset();
    view_.HighlightDropRow(nullptr);
  }
  return EffectOnOver(State(), Situation(kind), hit);
}

void FolderDragDrop::OnDragLeave() {
  LogText(SL_INFO, "CSkyfoldView::OnDragLeave() invoked...");
  dropRow_.reset();
  view_.HighlightDropRow(nullptr);
}

int FolderDragDrop::OnDropEx(const wxPoint& point, const DropData& data, int effect) {
  LogText(SL_INFO, "CSkyfoldView::OnDropEx() invoked...");
  dropRow_.reset();
  view_.HighlightDropRow(nullptr);
  std::optional<ViewItemData> row = view_.RowAt(point, nullptr);
  EngineActionQueue queue(view_.Engine(), view_.ActionCallback(), view_.AsyncCallback());
  DropRoutines routines(view_, queue, probe_, view_.Nodes(), view_.Sources());
  return routines.Drop(data, effect, row ? &*row : nullptr);
}

bool FolderDragDrop::BeginDrag() {
  const CNodeItem* node = view_.FrameNode();
  if (!node || !view_.FolderMode() || view_.IsBusy()) return false;
  auto handle = view_.TransferHandle();
  NodeRemoteLister lister;
  std::string error;
  std::optional<TransferRecord> record;
  {
    wxBusyCursor wait;
    record = CreateTransferRecord(*node, view_.CurrentFolder(), view_.SelectedRows(), 0, handle->viewId,
                                  lister, &error);
  }
  if (!record) return false;
  view_.Sources().Set(handle);
  wxPoint hotspot;
  const wxBitmap image = view_.CreateDragImage(&hotspot);
  CKFDataSource source(CKFDataSource::kDrag, std::move(*record), *node);
  DragStaging() = source.Staging();
  wxDropSource drag(source, window_);
  DragImageOnSource picture(drag, image, hotspot);
  const time_t started = time(nullptr);
  // The result is not used for anything: what was moved, the drop target
  // moved itself, after its target confirmed it.
  drag.DoDragDrop(wxDrag_AllowMove);
  view_.Sources().Clear();
  WatchTrash(source.Record(), source.OfferedCopies(), started);
  return true;
}

void FolderDragDrop::WatchTrash(const TransferRecord& record, std::vector<std::string> copies, time_t since) {
  if (copies.empty()) return;
  // The file manager moves the copies after it has answered the drop: they
  // are looked for in the trash folders a few times a second for a while.
  std::vector<TrashFolder> folders = TrashFoldersFor(copies.front());
  trashWatch_ = std::make_unique<wxTimer>();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  trashWatch_->Bind(wxEVT_TIMER, [this, record, copies = std::move(copies), folders = std::move(folders),
                                  until, since](wxTimerEvent&) {
    const std::vector<std::string> names = TrashedNames(record, TrashedCopies(copies, folders, since));
    if (names.empty()) {
      if (std::chrono::steady_clock::now() > until) trashWatch_->Stop();
      return;
    }
    trashWatch_->Stop();
    LogText(SL_INFO,
            FormatText("CKFDataSource: %zu dragged items went to the desktop's trash", names.size()));
    const CNodeItem* node = TransferRecordNode(record, view_.Nodes());
    if (!view_.AskDeleteTrashed() || !node) return;
    EngineActionQueue queue(view_.Engine(), view_.ActionCallback(), view_.AsyncCallback());
    queue.Setup(EngineSetup{true, false});
    for (auto& action : DeletesOfTrashed(record, *node, names))
      if (!queue.Queue(std::move(action))) return;
    queue.Queue(std::make_unique<CCrvComnActionRefreshWeak>(view_.FrameWindow()));
  });
  trashWatch_->Start(200);
}

bool FolderDragDrop::IsCut(const ViewItemData& row) const {
  auto cut = cut_.lock();
  const CNodeItem* node = view_.FrameNode();
  if (!cut || !node || row.kind == ITEM_PARENT || cut->nodeTitle != node->title ||
      cut->folder != view_.CurrentFolder())
    return false;
  const std::string name = row.kind == ITEM_FOLDER ? row.name + "/" : row.name;
  return std::find(cut->names.begin(), cut->names.end(), name) != cut->names.end();
}

bool FolderDragDrop::PutOnClipboard(bool cut) {
  view_.Sources().Clear();
  const CNodeItem* node = view_.FrameNode();
  if (!node || !view_.FolderMode() || view_.IsBusy()) return false;
  if (view_.CurrentFolder() == "/" && !IsDiskNode(*node)) return false;
  auto handle = view_.TransferHandle();
  NodeRemoteLister lister;
  std::string error;
  std::optional<TransferRecord> record;
  {
    wxBusyCursor wait;
    record = CreateTransferRecord(*node, view_.CurrentFolder(), view_.SelectedRows(),
                                  cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY, handle->viewId, lister, &error);
  }
  if (!record) {
    LogText(SL_ERROR, "CSkyfoldView::_FolderView_OnEditCopy(): FillOleDataSource() failed!");
    return false;
  }
  if (!wxTheClipboard->Open()) return false;
  view_.Sources().Set(handle);
  auto* data = new CKFDataSource(CKFDataSource::kClipboard, std::move(*record), *node);
  std::shared_ptr<CutRows> cutRows;
  if (cut) {
    // The cut rows look cut as long as the clipboard holds them: the mark
    // goes with the data source, and its end tells the view.
    std::weak_ptr<int> alive = alive_;
    cutRows = std::shared_ptr<CutRows>(new CutRows{node->title, view_.CurrentFolder(), data->Record().names},
                                       [this, alive](CutRows* rows) {
                                         delete rows;
                                         if (!alive.expired())
                                           window_->CallAfter([this, alive] {
                                             if (!alive.expired()) view_.CutRowsChanged();
                                           });
                                       });
    data->Attach(cutRows);
  }
  bool ok = wxTheClipboard->SetData(data);
  wxTheClipboard->Close();
  if (ok && cutRows) {
    cut_ = cutRows;
    view_.CutRowsChanged();
  }
  return ok;
}

int FolderDragDrop::Paste() {
  DropData data;
  bool cut = false;
  if (view_.FolderMode() && !view_.IsBusy() && wxTheClipboard->Open()) {
    const wxDataFormat privateFormat(kTransferFormatName), copiedFormat(kGnomeCopiedFilesFormatName);
    std::string error;
    if (wxTheClipboard->IsSupported(privateFormat)) {
      wxCustomDataObject object(privateFormat);
      if (wxTheClipboard->GetData(object)) {
        auto record = DecodeTransferRecord(
            std::string_view(static_cast<const char*>(object.GetData()), object.GetSize()), view_.Nodes(),
            &error);
        if (record) {
          cut = record->preferredEffect == DROPEFFECT_MOVE;
          data = std::move(*record);
        }
      }
    } else if (wxTheClipboard->IsSupported(copiedFormat)) {
      wxCustomDataObject object(copiedFormat);
      if (wxTheClipboard->GetData(object)) {
        auto copied = DecodeGnomeCopiedFiles(
            std::string_view(static_cast<const char*>(object.GetData()), object.GetSize()), &error);
        if (copied) {
          cut = copied->cut;
          data = LocalFiles{std::move(copied->paths)};
        }
      }
    } else if (wxTheClipboard->IsSupported(wxDataFormat(kUriListFormatName))) {
      wxCustomDataObject object{wxDataFormat(kUriListFormatName)};
      if (wxTheClipboard->GetData(object)) {
        auto paths = DecodeUriList(
            std::string_view(static_cast<const char*>(object.GetData()), object.GetSize()), &error);
        if (paths) data = LocalFiles{std::move(*paths)};
      }
    }
    if (!error.empty())
      LogText(SL_WARNING, FormatText("CSkyfoldView::_FolderView_OnEditPaste(): the clipboard is refused: %s",
                                     error.c_str()));
    // A paste consumes the clipboard: also another program's data, which
    // only a new owner offering nothing takes away.
    wxTheClipboard->Clear();
    wxTheClipboard->SetData(new wxCustomDataObject(wxDataFormat(kEmptyClipboardFormatName)));
    wxTheClipboard->Close();
  }
  EngineActionQueue queue(view_.Engine(), view_.ActionCallback(), view_.AsyncCallback());
  DropRoutines routines(view_, queue, probe_, view_.Nodes(), view_.Sources());
  return routines.Paste(data, cut);
}
