// Drag and drop and the clipboard of a folder view, for any window that
// shows a node's folder. The window's owner implements IFolderDropView (the
// node, folder and selection, the row under a point, and the frame's engine)
// and attaches everything with one call:
//
//   dragDrop_ = AttachFolderDragDrop(listWindow, *this);
//
// then calls dragDrop_->BeginDrag() from its begin-drag handler and Copy(),
// Cut() and Paste() from the Edit commands. All on the user-interface thread.
#pragma once

#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/timer.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/ui/dnd/DragSource.h"
#include "shell/ui/dnd/DropEffects.h"
#include "shell/ui/dnd/DropRoutines.h"

class CCrvComnManager;
class CDlgProgress;
class CNodeItemList;
class IComnManagerAsyncOperationCallback;
class IComnManagerComnActionCallback;

class IFolderDropView : public IDropHost {
 public:
  virtual std::vector<ViewItemData> SelectedRows() const = 0;
  // The row under a point in client coordinates, or null; `dragged` tells a
  // row that is one of the selected (dragged) rows.
  virtual std::optional<ViewItemData> RowAt(const wxPoint& point, bool* dragged) const = 0;
  // Shows the drop-target highlight on that row (null: none).
  virtual void HighlightDropRow(const ViewItemData* row) = 0;
  virtual CCrvComnManager& Engine() = 0;
  virtual IComnManagerComnActionCallback* ActionCallback() = 0;
  virtual IComnManagerAsyncOperationCallback* AsyncCallback() = 0;
  virtual const CNodeItemList& Nodes() const = 0;
  // The application's transfer source, and this view's own handle (owned by
  // the view: the application holds it weakly).
  virtual TransferSources& Sources() = 0;
  virtual std::shared_ptr<TransferView> TransferHandle() = 0;
  // The picture of the dragged rows under the pointer, with the pointer's
  // place in it; none: the desktop's own.
  virtual wxBitmap CreateDragImage(wxPoint* hotspot) const;
  // Rows dragged out went into the desktop's trash: string 214, true for
  // Yes (delete them on the node too).
  virtual bool AskDeleteTrashed();
  // The rows cut to the clipboard changed: a cut, or the clipboard let go
  // of them (pasted, or replaced by anyone).
  virtual void CutRowsChanged() {}
};

// The data a view hands over: the private record for this program's views,
// and for other programs "text/uri-list" (drags) or
// "x-special/gnome-copied-files" (the clipboard) of local copies, downloaded
// whole before they are named. The copies are staged in the background from
// the moment the object is made (the drag starts, or the items go to the
// clipboard); a request that comes before they are complete waits for them
// while the user-interface thread goes on painting and running its timers
// (what the person types or clicks meanwhile is handled afterwards). A wait
// that lasts shows a progress window ("Downloading...") whose Cancel ends the
// staging. An item that did not arrive whole is left out, and the log names
// it.
class CKFDataSource : public wxDataObject {
 public:
  enum Mode { kDrag = 1, kClipboard = 2 };
  CKFDataSource(Mode mode, TransferRecord record, const CNodeItem& node);
  ~CKFDataSource() override;

  wxDataFormat GetPreferredFormat(Direction dir = Get) const override;
  size_t GetFormatCount(Direction dir = Get) const override;
  void GetAllFormats(wxDataFormat* formats, Direction dir = Get) const override;
  size_t GetDataSize(const wxDataFormat& format) const override;
  bool GetDataHere(const wxDataFormat& format, void* buffer) const override;
  bool SetData(const wxDataFormat& format, size_t len, const void* buf) override;

  const TransferRecord& Record() const { return record_; }
  // The background staging (null when it could not begin). A drag stages
  // from its start; the clipboard only once another program asks for the
  // files, so that a paste into a node copies node to node without a local
  // copy of everything first.
  std::weak_ptr<StagingJob> Staging() const { return staging_; }
  // The local copies handed to other programs (none before they asked).
  std::vector<std::string> OfferedCopies() const {
    return staged_ ? staged_->delivered : std::vector<std::string>();
  }
  // Kept as long as the data source lives: on the clipboard, until the
  // clipboard lets go of it.
  void Attach(std::shared_ptr<void> token) { attached_ = std::move(token); }

 private:
  const std::string& Rendered(const wxDataFormat& format) const;

  Mode mode_;
  TransferRecord record_;
  CNodeItem node_;
  wxDataFormat privateFormat_, uriListFormat_, copiedFilesFormat_;
  mutable std::string privateData_;
  mutable std::optional<std::string> uriList_, copiedFiles_;
  mutable std::shared_ptr<StagingJob> staging_;
  mutable std::optional<StageOutcome> staged_;
  mutable bool waiting_ = false;
  std::shared_ptr<void> attached_;
};

// True while a request of another program waits for staged copies (the
// user-interface thread turns its events meanwhile).
bool StagingWaitUnderWay();
// The progress window of that wait while it is up (else null).
CDlgProgress* StagingProgressShown();

class FolderDragDrop;

// The drop target; its four handlers are those of the view.
class CFolderDropTarget : public wxDropTarget {
 public:
  CFolderDropTarget(FolderDragDrop& owner);
  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  void OnLeave() override;
  bool OnDrop(wxCoord x, wxCoord y) override;
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

 private:
  FolderDragDrop& owner_;
  wxCustomDataObject* privateData_;
  wxFileDataObject* files_;
  wxDataObjectComposite* composite_;
};

class FolderDragDrop {
 public:
  FolderDragDrop(wxWindow* window, IFolderDropView& view);
  ~FolderDragDrop();

  // The view's begin-drag handler: builds the record of the selection and
  // runs the drag. Toward other programs a move is a copy: nothing is ever
  // deleted for what the drag's result says.
  bool BeginDrag();
  bool Copy() { return PutOnClipboard(false); }
  bool Cut() { return PutOnClipboard(true); }
  // The effect performed (0 nothing).
  int Paste();

  // The handlers of the drop target (client coordinates).
  int OnDragEnter(const wxPoint& point, DropDataKind kind);
  // A drop made with the right button asks first, on a menu at the drop
  // point, whether to copy or move; the drop then goes on (or not) after the
  // drag has ended, with the source view held weakly meanwhile.
  bool RightDrag() const { return rightDrag_; }
  void DropAfterAsking(const wxPoint& point, DropData data);
  int OnDragOver(const wxPoint& point, DropDataKind kind);
  void OnDragLeave();
  int OnDropEx(const wxPoint& point, const DropData& data, int effect);

  IFolderDropView& View() { return view_; }
  static int KeyState();

  // The row was cut to the clipboard, which still holds it: the view draws
  // it ghosted.
  bool IsCut(const ViewItemData& row) const;

 private:
  struct CutRows {
    std::string nodeTitle, folder;
    std::vector<std::string> names;  // "/" appended for folders
  };
  // After a drag that started at `since`: watches for a while whether the
  // copies went to the desktop's trash, and then asks.
  void WatchTrash(const TransferRecord& record, std::vector<std::string> copies, time_t since);

  bool PutOnClipboard(bool cut);
  DragSituation Situation(DropDataKind kind) const;
  ViewState State() const;

  wxWindow* window_;
  IFolderDropView& view_;
  NodeExistenceProbe probe_;
  std::optional<ViewItemData> dropRow_;
  bool rightDrag_ = false;
  std::weak_ptr<CutRows> cut_;
  std::unique_ptr<wxTimer> trashWatch_;
  // Set while this object lives; posted calls check it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The commands of the menu of a right-button drop.
enum RightDropCommand { ID_RIGHTDRAG_COPY = 32809, ID_RIGHTDRAG_MOVE = 32810, ID_RIGHTDRAG_CANCEL = 32811 };
// The effect a command of that menu gives (0: drop nothing).
int EffectOfRightDropCommand(int command);

std::unique_ptr<FolderDragDrop> AttachFolderDragDrop(wxWindow* window, IFolderDropView& view);

// What the clipboard holds, as far as the commands of a view need it.
struct ClipboardOffer {
  bool items = false;  // something a paste takes: this program's rows, or files of the desktop
  bool text = false;
};
// Known without waiting, for the enabled state of commands (asked on every
// idle turn). The answer is kept from one change of the clipboard's owner to
// the next and asked for again, without waiting, after each; the command
// states are brought up to date when it comes.
ClipboardOffer KnownClipboardOffer();
// Asked now, waiting for the owner's answer: for a command the person chose.
ClipboardOffer ClipboardOfferNow();

// Effects between the two worlds.
wxDragResult DragResultOfEffect(int effect);
int EffectOfDragResult(wxDragResult result);
