/*
 * Gathers the About texts first, each from the version block where it has one, then lays them out
 * as three static lines above an OK button and fits the window to them.
 */
#include "shell/ui/dialogs/DlgAbout.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "common/Utils.h"
#include "shell/ui/app/InstanceChecker.h"
#include "shell/ui/app/ShellStrings.h"

AboutTexts AboutTexts::FromVersionBlock(const std::string& applicationName) {
  AboutTexts texts;
  std::string name, version, copyright, comments;
  // Each value falls back by itself, so a missing version alone gives "<name> Version Unknown".
  if (!Version::GetProductName(name)) name = applicationName;
  if (!Version::GetProductVersion(version)) version = "Unknown";
  texts.nameAndVersion = name + " Version " + version;
  if (!Version::GetLegalCopyright(copyright))
    copyright = std::string("Copyright (C) Corvane Project. ") + ShellString(IDS_ABOUT_RIGHTS, ShellLanguage::English);
  texts.copyright = copyright;
  // Comments have no fallback: without them the string stays empty and control 1015 shows no text.
  if (Version::GetComments(comments)) texts.comments = comments;
  return texts;
}

CDlgAbout::CDlgAbout(wxWindow* parent) : CDlgModalDialog(parent, wxString::FromUTF8(ShellString(IDD))) {
  AboutTexts texts = AboutTexts::FromVersionBlock(kShellProgram);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* lines = new wxBoxSizer(wxVERTICAL);
  lines->Add(new wxStaticText(this, 1013, wxString::FromUTF8(texts.nameAndVersion)), 0, wxBOTTOM, 6);
  lines->Add(new wxStaticText(this, 1014, wxString::FromUTF8(texts.copyright)), 0, wxBOTTOM, 6);
  lines->Add(new wxStaticText(this, 1015, wxString::FromUTF8(texts.comments)), 0);
  sizer->Add(lines, 0, wxALL, 16);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8(ShellString(IDS_OK)));
  ok->SetDefault();
  sizer->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  // There is no Cancel button, so Escape is sent to OK and ends the dialog with the same result.
  SetEscapeId(wxID_OK);
  SetSizerAndFit(sizer);
  CentreOnParent();
}
