// The picture under the pointer while rows of a list are dragged: the
// dragged rows that can be seen, drawn as the list shows them (icon and
// name) on a transparent ground, and held where the pointer took them.
#pragma once

#include <wx/bitmap.h>
#include <wx/dnd.h>
#include <wx/listctrl.h>

#include <functional>

struct DragRowLook {
  wxString text;
  int image = -1;  // in the list's image list of its style
  bool parent = false;  // the ".." row
};

// Null when no dragged row can be seen.
wxBitmap PaintDragImage(const wxListCtrl& list, const std::function<DragRowLook(long row)>& lookOf,
                        const wxPoint& pointer, wxPoint* hotspot);

// Shows `image` (when it is one) as the drag's picture for as long as this
// object lives, with the pointer at `hotspot` in it.
class DragImageOnSource {
 public:
  DragImageOnSource(wxDropSource& drag, const wxBitmap& image, const wxPoint& hotspot);
  ~DragImageOnSource();
  DragImageOnSource(const DragImageOnSource&) = delete;
  DragImageOnSource& operator=(const DragImageOnSource&) = delete;

 private:
  static int PlaceHotSpot(void* self);

  wxDropSource& drag_;
  wxBitmap image_;
  wxPoint hotspot_;
  unsigned idle_ = 0;
};
