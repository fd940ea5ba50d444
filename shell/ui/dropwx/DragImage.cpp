#include "shell/ui/dropwx/DragImage.h"

#include <dlfcn.h>
#include <glib.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include <algorithm>
#include <vector>

#include "shell/ui/dnd/DragImagePlan.h"

wxBitmap PaintDragImage(const wxListCtrl& constList, const std::function<DragRowLook(long row)>& lookOf,
                        const wxPoint& pointer, wxPoint* hotspot) {
  auto& list = const_cast<wxListCtrl&>(constList);
  const wxSize client = list.GetClientSize();
  std::vector<DragImageRow> shown;
  std::vector<DragRowLook> looks;
  for (long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    wxRect r;
    if (!list.GetItemRect(row, r, wxLIST_RECT_BOUNDS)) continue;
    DragRowLook look = lookOf(row);
    shown.push_back({row, {r.x, r.y, r.width, r.height}, true, look.parent});
    looks.push_back(std::move(look));
  }
  auto plan = PlanDragImage(shown, client.x, client.y, pointer.x, pointer.y);
  if (!plan) return wxBitmap();
  const bool large = list.HasFlag(wxLC_ICON);
  wxImageList* images = list.GetImageList(large ? wxIMAGE_LIST_NORMAL : wxIMAGE_LIST_SMALL);
  wxBitmap bitmap(plan->area.width, plan->area.height, 24);
  {
    wxMemoryDC dc(bitmap);
    // The ground, which the mask then makes transparent.
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(list.GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const wxPoint origin(plan->area.x, plan->area.y);
    size_t at = 0;
    for (long row : plan->rows) {
      while (at < shown.size() && shown[at].index != row) ++at;
      if (at == shown.size()) break;
      const DragRowLook& look = looks[at];
      // In the detail style the icon and the name are parts of the first
      // column (the row's own parts span all the columns there).
      auto part = [&](wxRect& r, int code) {
        return list.InReportView() ? list.GetSubItemRect(row, 0, r, code) : list.GetItemRect(row, r, code);
      };
      wxRect icon, label;
      if (images && look.image >= 0 && part(icon, wxLIST_RECT_ICON)) {
        int w = 0, h = 0;
        images->GetSize(look.image, w, h);
        images->Draw(look.image, dc, icon.x - origin.x, icon.y - origin.y + std::max(0, (icon.height - h) / 2),
                     wxIMAGELIST_DRAW_TRANSPARENT);
      }
      if (part(label, wxLIST_RECT_LABEL)) {
        label.Offset(-origin.x, -origin.y);
        wxDCClipper clip(dc, label);
        const wxSize extent = dc.GetTextExtent(look.text);
        const int x = large ? label.x + std::max(0, (label.width - extent.x) / 2) : label.x + 2;
        dc.DrawText(look.text, x, label.y + std::max(0, (label.height - extent.y) / 2));
      }
    }
    dc.SelectObject(wxNullBitmap);
  }
  bitmap.SetMask(new wxMask(bitmap, *wxWHITE));
  if (hotspot) *hotspot = wxPoint(plan->hotX, plan->hotY);
  return bitmap;
}

DragImageOnSource::DragImageOnSource(wxDropSource& drag, const wxBitmap& image, const wxPoint& hotspot)
    : drag_(drag), hotspot_(hotspot) {
  if (!image.IsOk()) return;
  // With the mask as alpha: the toolkit shapes the picture's window by it.
  wxImage pixels = image.ConvertToImage();
  pixels.InitAlpha();
  image_ = wxBitmap(pixels, 32);
  // The drag starts with the toolkit's own picture; once it runs, this one
  // takes its place, with its hot spot.
  idle_ = g_idle_add(&DragImageOnSource::PlaceHotSpot, this);
}

DragImageOnSource::~DragImageOnSource() {
  if (idle_) g_source_remove(idle_);
}

int DragImageOnSource::PlaceHotSpot(void* self) {
  auto* me = static_cast<DragImageOnSource*>(self);
  me->idle_ = 0;
  // The toolkit's own call, from the library the windows already run on.
  using SetIconPixbuf = void (*)(GdkDragContext*, GdkPixbuf*, int, int);
  static auto setIconPixbuf = reinterpret_cast<SetIconPixbuf>(dlsym(RTLD_DEFAULT, "gtk_drag_set_icon_pixbuf"));
  if (setIconPixbuf && me->drag_.m_dragContext && me->image_.IsOk())
    setIconPixbuf(me->drag_.m_dragContext, me->image_.GetPixbuf(), me->hotspot_.x, me->hotspot_.y);
  return G_SOURCE_REMOVE;
}
