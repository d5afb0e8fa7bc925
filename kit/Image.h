// Images: PNG (and whatever else Windows Imaging Component reads) decoded to premultiplied
// 32-bit DIB sections, drawn with alpha.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>

struct IWICImagingFactory;

namespace kit {

struct Image {
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;  // premultiplied BGRA rows, top down
  int width = 0, height = 0;
  ~Image();

  // The image as drawn on a screen of the DPI: at 96 itself, else a smoothly resampled copy of
  // width and height times dpi / 96, made once.
  const Image& AtDpi(int dpi) const;

 private:
  mutable std::map<int, std::shared_ptr<Image>> scaled_;
};

// Decodes images with one imaging factory (and COM on the thread) for as long as it lives: a page
// decodes all its images with one.
class ImageDecoder {
 public:
  ImageDecoder();
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // Null when the bytes are no readable image.
  std::shared_ptr<Image> Decode(const BYTE* data, size_t size);

 private:
  HRESULT com_;
  IWICImagingFactory* factory_ = nullptr;
};

// Draws the source rectangle of the image stretched to the destination rectangle.
void DrawImage(HDC dc, const Image& image, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);

// Draws the image at its size with a tile's top left at `tile`, repeated across and down as asked,
// in the tiles that meet `area` only, all through one DC.
void DrawImageTiles(HDC dc, const Image& image, POINT tile, bool repeatX, bool repeatY, const RECT& area);

// How many source DCs and image draws the drawing above has made in the process: a tiled background
// costs one DC and the tiles in view, which no picture shows.
struct ImageDrawCounts {
  std::atomic<long> dcs{0}, draws{0};
};
ImageDrawCounts& ImageDraws();

}  // namespace kit
