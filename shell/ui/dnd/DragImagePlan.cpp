/*
 * Makes one pass over the shown rows, collecting the drawable ones and growing the union of their
 * bounds, then measures the pointer from that union's corner.
 */
#include "shell/ui/dnd/DragImagePlan.h"

#include <algorithm>

std::optional<DragImagePlan> PlanDragImage(const std::vector<DragImageRow>& shown, int clientWidth, int clientHeight,
                                           int pointerX, int pointerY) {
  DragImagePlan plan;
  bool parentSkipped = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  for (const DragImageRow& row : shown) {
    if (row.parent && !parentSkipped) {
      parentSkipped = true;
      continue;
    }
    if (!row.selected || row.bounds.width <= 0 || row.bounds.height <= 0) continue;
    // Only the horizontal sides are cut: x = -5 and width 50 in a client width of 30 give 0 to 30.
    // A half-scrolled row keeps its full height, so with top = -8 and pointerY = 4, hotY becomes
    // 12.
    const int l = std::max(row.bounds.x, 0), r = std::min(row.bounds.x + row.bounds.width, clientWidth);
    const int t = row.bounds.y, b = row.bounds.y + row.bounds.height;
    // Only what can be seen is drawn.
    if (r <= l || b <= 0 || t >= clientHeight) continue;
    if (plan.rows.empty()) {
      left = l, top = t, right = r, bottom = b;
    } else {
      left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
    }
    plan.rows.push_back(row.index);
  }
  if (plan.rows.empty()) return std::nullopt;
  plan.area = {left, top, right - left, bottom - top};
  plan.hotX = pointerX - left;
  plan.hotY = pointerY - top;
  return plan;
}
