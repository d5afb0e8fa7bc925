// Painting with GDI: backgrounds, images, borders, text, behaviour decorations, scroll bars.
#pragma once

#include "kit/Dom.h"
#include "kit/Layout.h"

namespace kit {

// Paints the part of the laid-out document inside the clip rectangle (client coordinates).
void PaintDocument(Document& doc, HDC dc, const RECT& clip);

// Geometry of a scroll container's bar in client coordinates.
struct ScrollbarGeometry {
  RECT bar{}, track{}, slider{};
  bool visible = false;
};
ScrollbarGeometry GetScrollbarGeometry(Document& doc, KitNode* container);

}  // namespace kit
