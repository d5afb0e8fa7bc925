// Painting with GDI: backgrounds, images, borders, text, behaviour decorations, scroll bars.
#pragma once

#include "kit/Dom.h"
#include "kit/Layout.h"

namespace kit {

// Paints the part of the laid-out document inside the clip rectangle (client coordinates).
// clipOnlyShows: the caller shows nothing of dc outside the clip rectangle (a buffer copied from
// it), so drawing there may spill.
void PaintDocument(Document& doc, HDC dc, const RECT& clip, bool clipOnlyShows = false);

// Geometry of a scroll container's bar in client coordinates.
struct ScrollbarGeometry {
  RECT bar{}, track{}, slider{};
  bool visible = false;
};
ScrollbarGeometry GetScrollbarGeometry(Document& doc, KitNode* container);

}  // namespace kit
