// The main window's first face, drawn by the program itself while the
// browser and its page start: the page's header and its state line, so that
// the window a person opens says at once what the agent is doing. The page
// takes its place once it has loaded.
#pragma once

#include <wx/colour.h>
#include <wx/panel.h>

#include <string>

// The program's mark, as the page draws it: a square in two blues, top to
// bottom (also the window's and the tray's icon).
inline const wxColour kMarkTop(0x1f, 0x6f, 0xeb);
inline const wxColour kMarkBottom(0x38, 0xb2, 0xac);

class CAgentCover : public wxPanel {
 public:
  // `state`: the state line's text ("Starting…"); `busy` colours its dot as
  // the page does for a start under way; `who`: the node and account line.
  CAgentCover(wxWindow* parent, const std::string& title, const std::string& state, bool busy,
              const std::string& who);

 private:
  void OnPaint(wxPaintEvent& event);

  wxString title_;
  wxString state_;
  wxString who_;
  bool busy_;
};
