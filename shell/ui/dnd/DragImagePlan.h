// The picture under the pointer while rows are dragged: the dragged rows
// that can be seen, each as the list draws it (icon and name), at their
// places relative to one another, and held at the point where the pointer
// took them.
#pragma once

#include <optional>
#include <vector>

struct ImageRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ImageRect&) const = default;
};

struct DragImageRow {
  long index = 0;
  ImageRect bounds;  // in the list's client area
  bool selected = false;
  bool parent = false;  // the ".." row
};

struct DragImagePlan {
  ImageRect area;             // the picture, in the list's client area
  std::vector<long> rows;     // the rows drawn into it, in list order
  int hotX = 0, hotY = 0;     // the pointer, relative to the picture
};

// From the rows shown (in list order): the selected ones, the first ".."
// row left out, rows outside the client area too; the picture is their
// united bounds, cut to the client area's width. Nothing when no row is left.
std::optional<DragImagePlan> PlanDragImage(const std::vector<DragImageRow>& shown, int clientWidth, int clientHeight,
                                           int pointerX, int pointerY);
