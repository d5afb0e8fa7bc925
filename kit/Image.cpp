/*
 * Decodes image bytes into premultiplied 32-bit top-down DIB sections and draws them with
 * AlphaBlend. ImageDecoder runs each file through the imaging factory and a format converter into
 * a bitmap made by NewImage. AtDpi makes and caches resampled copies per DPI. DrawImage and
 * DrawImageTiles select the bitmap into one memory DC through ImageSource and count each DC and
 * draw in ImageDraws.
 */
#include "kit/Image.h"

#include "common/UniqueResource.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kit {
namespace {

// Releases its interface when it goes out of scope; operator& hands out the raw slot for an
// out-parameter without releasing what it holds, so each instance is filled once.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// A top-down 32-bit DIB section for the pixels of an image.
std::shared_ptr<Image> NewImage(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(width);
  info.bmiHeader.biHeight = -LONG(height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  auto image = std::make_shared<Image>();
  image->bitmap = bitmap;
  image->bits = bits;
  image->width = width;
  image->height = height;
  return image;
}

// Bilinear resampling of premultiplied pixels (averaging premultiplied channels keeps edges clean);
// a shrink samples every source pixel it covers. Windows Imaging Component's scaler would do, but
// Wine's answers every interpolation mode with the nearest pixel.
void Resample(const Image& from, Image& to) {
  const BYTE* src = static_cast<const BYTE*>(from.bits);
  BYTE* dst = static_cast<BYTE*>(to.bits);
  // sx and sy are source pixels per destination pixel; their ceilings, spanX and spanY, are how
  // many sample points per axis each destination pixel takes (one when enlarging).
  double sx = double(from.width) / to.width, sy = double(from.height) / to.height;
  int spanX = std::max(1, int(std::ceil(sx))), spanY = std::max(1, int(std::ceil(sy)));
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      double weights = 0;
      // Sample points spread over the destination pixel's footprint, each bilinear.
      for (int j = 0; j < spanY; ++j)
        for (int i = 0; i < spanX; ++i) {
          // Halving 200 pixels to 100 gives sx = 2 and spanX = 2, so destination x = 0 samples fx
          // = 0 and fx = 1 exactly and averages them; points past the edges are clamped to the
          // first or last pixel.
          double fx = (x + (i + 0.5) / spanX) * sx - 0.5, fy = (y + (j + 0.5) / spanY) * sy - 0.5;
          fx = std::max(0.0, std::min(fx, from.width - 1.0));
          fy = std::max(0.0, std::min(fy, from.height - 1.0));
          int x0 = int(fx), y0 = int(fy);
          int x1 = std::min(x0 + 1, from.width - 1), y1 = std::min(y0 + 1, from.height - 1);
          double ax = fx - x0, ay = fy - y0;
          const BYTE* p00 = src + (size_t(y0) * from.width + x0) * 4;
          const BYTE* p10 = src + (size_t(y0) * from.width + x1) * 4;
          const BYTE* p01 = src + (size_t(y1) * from.width + x0) * 4;
          const BYTE* p11 = src + (size_t(y1) * from.width + x1) * 4;
          for (int c = 0; c < 4; ++c)
            sum[c] += (p00[c] * (1 - ax) + p10[c] * ax) * (1 - ay) + (p01[c] * (1 - ax) + p11[c] * ax) * ay;
          weights += 1;
        }
      BYTE* out = dst + (size_t(y) * to.width + x) * 4;
      for (int c = 0; c < 4; ++c) out[c] = BYTE(std::min(255.0, sum[c] / weights + 0.5));
    }
  }
}

}  // namespace

Image::~Image() {
  if (bitmap) DeleteObject(bitmap);
}

const Image& Image::AtDpi(int dpi) const {
  if (dpi <= 0 || dpi == 96 || !bits) return *this;
  auto found = scaled_.find(dpi);
  if (found == scaled_.end()) {
    // At 144 DPI a 100 x 50 image becomes 150 x 75; each side is at least 1, and no copy is made
    // over 8192 on a side.
    int w = std::max(1, MulDiv(width, dpi, 96)), h = std::max(1, MulDiv(height, dpi, 96));
    std::shared_ptr<Image> copy = w <= 8192 && h <= 8192 ? NewImage(w, h) : nullptr;
    if (copy) {
      // GDI may batch drawing into a DIB section, so pending work is flushed before its bits are
      // read directly.
      GdiFlush();
      Resample(*this, *copy);
    }
    // A failed or oversized copy is cached as null too, so later calls for that DPI return the
    // image itself without trying again. The reference returned lives as long as this image's
    // cache.
    found = scaled_.emplace(dpi, copy).first;
  }
  return found->second ? *found->second : *this;
}

// COM for the decoder's life; a thread that already has COM keeps its apartment.
ImageDecoder::ImageDecoder() : com_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory_))))
    factory_ = nullptr;
}

ImageDecoder::~ImageDecoder() {
  if (factory_) factory_->Release();
  // CoInitializeEx also succeeds with S_FALSE when COM was already set up on the thread, and each
  // success needs a matching CoUninitialize; a failed call, such as on a thread of another
  // apartment, is not balanced.
  if (SUCCEEDED(com_)) CoUninitialize();
}

std::shared_ptr<Image> ImageDecoder::Decode(const BYTE* data, size_t size) {
  if (!data || size == 0 || !factory_) return nullptr;
  IWICImagingFactory* factory = factory_;
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream))) return nullptr;
  if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size)))) return nullptr;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder))) return nullptr;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, &frame))) return nullptr;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(&converter))) return nullptr;
  // Only the first frame is used, converted to premultiplied BGRA, the layout of NewImage's bitmap
  // and what AlphaBlend expects.
  if (FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return nullptr;
  UINT width = 0, height = 0;
  // The 8192 limit keeps width * 4 * height within a UINT: at most 8192 * 4 * 8192 = 268,435,456
  // bytes. Rows of 32-bit pixels need no padding, so width * 4 is also the DIB's stride.
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 8192 || height > 8192)
    return nullptr;
  std::shared_ptr<Image> image = NewImage(int(width), int(height));
  if (!image) return nullptr;
  if (FAILED(converter->CopyPixels(nullptr, width * 4, width * 4 * height, static_cast<BYTE*>(image->bits))))
    return nullptr;
  return image;
}

ImageDrawCounts& ImageDraws() {
  static ImageDrawCounts counts;
  return counts;
}

namespace {

// A memory DC with the image's bitmap selected, for one or more draws of it.
class ImageSource {
 public:
  // dc_ is declared before selected_, so the DC exists when the bitmap is selected into it, and
  // selected_ is destroyed first.
  ImageSource(HDC dc, const Image& image) : dc_(CreateCompatibleDC(dc)), selected_(dc_.get(), image.bitmap) {
    ++ImageDraws().dcs;
  }
  void Draw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) const {
    ++ImageDraws().draws;
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, dx, dy, dw, dh, dc_.get(), sx, sy, sw, sh, blend);
  }

 private:
  WinCommon::UniqueCompatibleDc dc_;
  WinCommon::SelectedObject selected_;
};

// The first tile position at or before `from` on a grid through `origin` of step `size`.
int FirstTile(int origin, int size, int from) {
  // With origin 10, size 32 and from 0, (0 - 10) % 32 is -10, made 22, giving -22: the grid -22,
  // 10, 42 starts at or before 0.
  int offset = (from - origin) % size;
  if (offset < 0) offset += size;
  return from - offset;
}

}  // namespace

void DrawImage(HDC dc, const Image& image, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  ImageSource(dc, image).Draw(dc, dx, dy, dw, dh, sx, sy, sw, sh);
}

void DrawImageTiles(HDC dc, const Image& image, POINT tile, bool repeatX, bool repeatY, const RECT& area) {
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0 || area.left >= area.right || area.top >= area.bottom) return;
  const int left = repeatX ? FirstTile(tile.x, w, area.left) : tile.x;
  const int top = repeatY ? FirstTile(tile.y, h, area.top) : tile.y;
  // A direction that does not repeat gets one tile: it starts at tile.x and ends at most at tile.x
  // + 1, so the loop runs once when the tile starts inside the area.
  const int right = repeatX ? area.right : std::min<int>(area.right, tile.x + 1);
  const int bottom = repeatY ? area.bottom : std::min<int>(area.bottom, tile.y + 1);
  if (left + w <= area.left || top + h <= area.top || left >= right || top >= bottom) return;
  const ImageSource source(dc, image);
  for (int y = top; y < bottom; y += h)
    for (int x = left; x < right; x += w) source.Draw(dc, x, y, w, h, 0, 0, w, h);
}

}  // namespace kit
