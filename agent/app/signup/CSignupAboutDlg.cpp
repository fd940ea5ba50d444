/*
 * Lays out the wizard's modal about box in its constructor, with the icon beside the version text
 * and the OK button below them.
 */
#include "agent/app/signup/CSignupAboutDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

CSignupAboutDlg::CSignupAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  // The program's icon is the one its window carries; without one, the
  // desktop's information icon.
  wxIcon icon;
  // The cast gives null for a null parent and for one that is no top-level window; the icon then
  // stays invalid and the fallback below applies.
  if (auto* top = wxDynamicCast(parent, wxTopLevelWindow)) icon = top->GetIcon();
  if (!icon.IsOk()) icon = wxArtProvider::GetIcon(wxART_INFORMATION, wxART_MESSAGE_BOX);
  SetIcon(icon);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  row->Add(new wxStaticText(this, wxID_ANY, kVersionText), 0, wxALIGN_CENTER_VERTICAL);
  auto* ok = new wxButton(this, wxID_OK);
  ok->SetDefault();
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 0, wxALL, 16);
  column->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  // Needs both rows in the column already, and comes before centring, which depends on the final
  // size.
  SetSizerAndFit(column);
  CentreOnParent();
  ok->SetFocus();
}
