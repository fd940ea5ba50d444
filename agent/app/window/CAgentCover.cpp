#include "agent/app/window/CAgentCover.h"

#include <wx/dcbuffer.h>

namespace {

// The page's colours (Design/html/agent.css).
const wxColour kBackground(0xf5, 0xf7, 0xfa);
const wxColour kCard(0xff, 0xff, 0xff);
const wxColour kLine(0xd9, 0xde, 0xe5);
const wxColour kInk(0x1f, 0x29, 0x33);
const wxColour kMuted(0x5f, 0x6b, 0x7a);
const wxColour kBusy(0xb2, 0x6b, 0x00);

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

CAgentCover::CAgentCover(wxWindow* parent, const std::string& title, const std::string& state, bool busy,
                         const std::string& who)
    : wxPanel(parent, wxID_ANY),
      title_(FromUtf8(title)),
      state_(FromUtf8(state)),
      who_(FromUtf8(who)),
      busy_(busy) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CAgentCover::OnPaint, this);
}

void CAgentCover::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(kBackground));
  dc.Clear();
  wxFont font = GetFont();
  const int lineHeight = dc.GetCharHeight();

  // The header: the mark and the title on white, a line below.
  const int header = 46;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kCard));
  dc.DrawRectangle(0, 0, size.x, header);
  dc.SetPen(wxPen(kLine));
  dc.DrawLine(0, header, size.x, header);
  dc.GradientFillLinear(wxRect(14, 12, 22, 22), kMarkTop, kMarkBottom, wxSOUTH);
  // The page's sizes: title 15 px, state 14 px, text 13 px, the first two
  // half bold.
  wxFont strong = font;
  strong.SetWeight(wxFONTWEIGHT_SEMIBOLD);
  dc.SetFont(strong.Scaled(15.0f / 13.0f));
  dc.SetTextForeground(kInk);
  dc.DrawText(title_, 44, (header - dc.GetCharHeight()) / 2);

  // The state card: the dot, the state, the node and account.
  const wxRect card(12, header + 12, size.x - 24, 2 * lineHeight + 24);
  dc.SetPen(wxPen(kLine));
  dc.SetBrush(wxBrush(kCard));
  dc.DrawRoundedRectangle(card, 8);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(busy_ ? kBusy : kMuted));
  dc.DrawCircle(card.x + 17, card.y + 10 + lineHeight / 2, 5);
  dc.SetFont(strong.Scaled(14.0f / 13.0f));
  dc.SetTextForeground(kInk);
  dc.DrawText(state_, card.x + 30, card.y + 10);
  dc.SetFont(font);
  dc.SetTextForeground(kMuted);
  dc.DrawText(who_, card.x + 12, card.y + 14 + lineHeight);
}
