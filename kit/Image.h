// Images: PNG (and whatever else Windows Imaging Component reads) decoded to premultiplied
// 32-bit DIB sections, drawn with alpha.
#pragma once

#include <windows.h>

#include <memory>

namespace kit {

struct Image {
  HBITMAP bitmap = nullptr;
  int width = 0, height = 0;
  ~Image();
};

// Null when the bytes are no readable image.
std::shared_ptr<Image> DecodeImage(const BYTE* data, size_t size);

// Draws the source rectangle of the image stretched to the destination rectangle.
void DrawImage(HDC dc, const Image& image, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);

}  // namespace kit
