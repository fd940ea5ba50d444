// The toolkit's floor for the shell's start-up: a bare wx program that opens
// one frame with a 500-row report list (five columns, like the node view) and
// reports when the list has painted. Usage: corvane-bare-list REPORT [ROWS]
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include <string>

#include "shell/ui/program/StartupReport.h"

class BareApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) return false;
    report_ = argv[1].utf8_string();
    long rows = argc > 2 ? std::stol(argv[2].utf8_string()) : 500;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Bare list", wxDefaultPosition, wxSize(740, 480));
    auto* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    const char* titles[] = {"Name", "Status", "Device", "Node Name", "User Name"};
    for (int c = 0; c < 5; ++c) list->InsertColumn(c, titles[c], wxLIST_FORMAT_LEFT, c == 0 ? 250 : 120);
    for (long i = 0; i < rows; ++i) {
      long row = list->InsertItem(i, wxString::Format("Node %03ld", i + 1));
      list->SetItem(row, 1, "Unknown");
      list->SetItem(row, 2, "Windows PC");
      list->SetItem(row, 3, wxString::Format("node%ld", i + 1));
      list->SetItem(row, 4, wxString::Format("user%ld@example.com", i + 1));
    }
    wxWindow* rowsWindow = list;
#ifdef wxHAS_GENERIC_LISTCTRL
    rowsWindow = list->GetMainWindow();
#endif
    rowsWindow->Bind(wxEVT_PAINT, [this, frame](wxPaintEvent& event) {
      event.Skip();
      if (done_) return;
      done_ = true;
      CallAfter([this, frame] {
        shellbench::WriteReport(report_.c_str());
        frame->Close();
      });
    });
    frame->Show();
    return true;
  }

 private:
  std::string report_;
  bool done_ = false;
};

wxIMPLEMENT_APP(BareApp);
