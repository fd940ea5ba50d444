#include "shell/ui/frame/AddressBar.h"

#include <wx/artprov.h>
#include <wx/textcompleter.h>

#include <algorithm>

#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/frame/MainFrame.h"

namespace {

// Completion of typed text: asked by the toolkit as the text changes.
class AddressCompleter : public wxTextCompleterSimple {
 public:
  explicit AddressCompleter(std::function<std::vector<std::string>(const std::string&)> complete)
      : complete_(std::move(complete)) {}
  void GetCompletions(const wxString& prefix, wxArrayString& res) override {
    for (const auto& c : complete_(prefix.utf8_string())) res.Add(wxString::FromUTF8(c));
  }

 private:
  std::function<std::vector<std::string>(const std::string&)> complete_;
};

}  // namespace

CAddressBar::CAddressBar(wxWindow* parent, CMainFrame* owner)
    : wxBitmapComboBox(parent, kId, "", wxDefaultPosition, wxSize(200, -1), 0, nullptr, wxTE_PROCESS_ENTER),
      owner_(owner) {
  LoadIcons();
  Bind(wxEVT_TEXT_ENTER, &CAddressBar::OnEnter, this);
  // The toolkit's combo box does not report Enter in its text as a text
  // enter of its own: the key is taken before it goes to the text.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
      wxCommandEvent enter(wxEVT_TEXT_ENTER, GetId());
      OnEnter(enter);
      return;
    }
    event.Skip();
  });
  Bind(wxEVT_COMBOBOX, &CAddressBar::OnPick, this);
  AutoComplete(new AddressCompleter(
      [this](const std::string& typed) { return CompleteAddress(owner_->app().nodeList(), shown_, typed); }));
  // Opened before the frame painted (it can hardly be): every entry now.
  Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& event) {
    ShowAllEntries();
    event.Skip();
  });
}

void CAddressBar::LoadIcons() {
  // Index 0 the program, 1 a folder, 2 shared folders, 3-11 node kinds 1-9.
  const wxSize size(16, 16);
  icons_.clear();
  icons_.push_back(wxArtProvider::GetBitmap(wxART_GO_HOME, wxART_MENU, size));
  icons_.push_back(wxArtProvider::GetBitmap(wxART_FOLDER, wxART_MENU, size));
  icons_.push_back(wxArtProvider::GetBitmap(wxART_FOLDER_OPEN, wxART_MENU, size));
  for (int kind = 1; kind <= 9; ++kind)
    icons_.push_back(
        wxArtProvider::GetBitmap(kind == 9 ? wxART_HARDDISK : wxART_EXECUTABLE_FILE, wxART_MENU, size));
}

void CAddressBar::ResetContent() {
  filling_ = true;
  Clear();
  shown_ = {};
  selected_ = -1;
  onlySelected_ = false;
  filling_ = false;
}

void CAddressBar::AppendEntry(const AddressEntry& entry) {
  std::string text = entry.data.kind == 0 ? ShellString(851) : entry.data.text;
  // The indent as leading spaces: the control draws no indents of its own.
  std::string indent(static_cast<size_t>(entry.indent) * 3, ' ');
  const wxBitmap& icon = icons_[static_cast<size_t>(std::clamp(entry.image, 0, 11))];
  Append(wxString::FromUTF8(indent + text), icon);
}

void CAddressBar::SetPath(const std::string& path) {
  ResetContent();
  filling_ = true;
  shown_ = BuildAddressEntries(owner_->app().nodeList(), owner_->nodeState().currentNode, path);
  const bool hasSelected = shown_.selected >= 0 && shown_.selected < static_cast<int>(shown_.entries.size());
  selected_ = hasSelected ? shown_.selected : -1;
  onlySelected_ = !live_ && hasSelected;
  if (onlySelected_) {
    AppendEntry(shown_.entries[static_cast<size_t>(shown_.selected)]);
  } else {
    for (const auto& entry : shown_.entries) AppendEntry(entry);
  }
  if (hasSelected) {
    SetSelection(onlySelected_ ? 0 : shown_.selected);
    const auto& entry = shown_.entries[static_cast<size_t>(shown_.selected)];
    ChangeValue(wxString::FromUTF8(entry.data.kind == 0 ? ShellString(851) : entry.data.text));
  }
  filling_ = false;
}

void CAddressBar::ShowAllEntries() {
  live_ = true;
  if (!onlySelected_) return;
  onlySelected_ = false;
  // The text stays as it is (it may have been typed into meanwhile).
  const wxString text = GetValue();
  filling_ = true;
  Clear();
  for (const auto& entry : shown_.entries) AppendEntry(entry);
  if (selected_ >= 0) SetSelection(selected_);
  ChangeValue(text);
  filling_ = false;
}

const AddressItemData* CAddressBar::SelectedData() const {
  // The entry last picked or set: the toolkit forgets its own selection as
  // soon as the text differs from the entry's indented label.
  if (selected_ < 0 || selected_ >= static_cast<int>(shown_.entries.size())) return nullptr;
  return &shown_.entries[static_cast<size_t>(selected_)].data;
}

void CAddressBar::OnEnter(wxCommandEvent&) {
  // One WM_ADDRESS_ENTERED per Enter, handled after the key.
  owner_->CallAfter([owner = owner_] { owner->OnAddressEntered(); });
}

void CAddressBar::OnPick(wxCommandEvent& event) {
  if (filling_) return;
  const int picked = event.GetSelection();
  if (picked < 0) return;
  selected_ = onlySelected_ ? (picked == 0 ? shown_.selected : -1) : picked;
  const AddressItemData* data = SelectedData();
  if (!data) return;
  ChangeValue(wxString::FromUTF8(data->kind == 0 ? ShellString(851) : data->text));
  owner_->CallAfter([owner = owner_] { owner->OnAddressSelChange(); });
  event.Skip();
}
