// The document view of one window: layout on demand, painting through a kept buffer, scrolling,
// and the delivery of events and notifications. Loading, input and the popup list are its parts.
#pragma once

#include "common/UniqueResource.h"
#include "kit/Dom.h"
#include "kit/Input.h"
#include "kit/Loader.h"
#include "kit/PopupList.h"

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kit {

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(HWND window);
  ~View();

  // The view of a window (null when it has none); Attach creates one.
  static std::shared_ptr<View> Of(HWND window);
  static std::shared_ptr<View> Attach(HWND window);
  // Drops the window's hold on its view; the view goes now, or when the last holder lets go.
  static void Remove(HWND window);

  HWND Window() const { return window_; }
  // The DPI the page is drawn at: the window's, from its creation and each change.
  // The window is going: the popup closes and the view lets go of what it holds.
  void Detach();
  Document* Doc() const { return doc_.get(); }
  // A live node of the view's current document.
  bool Contains(const KitNode* node) const;
  InputController& Input() { return input_; }
  PopupList& Popup() { return popup_; }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled);

  bool LoadHtml(const std::wstring& html, const std::wstring& baseUrl);
  bool Supply(const wchar_t* uri, const BYTE* data, UINT size) { return loader_.Supply(uri, data, size); }
  void SetNotifySink(KitNotifyProc proc, LPVOID parameter);
  KitResult AttachSink(KitElementEventProc proc, LPVOID tag, UINT mask);
  KitResult DetachSink(KitElementEventProc proc, LPVOID tag);
  bool MergeMediaVars(const std::vector<std::pair<std::wstring, std::wstring>>& vars);

  // Styles, behaviours and layout brought up to date for the window's client size.
  void EnsureLayout();
  void CommitAndPaint();
  int MinWidth();
  int MinHeight(int width);

  KitNode* HitTest(POINT client);  // deepest node (behaviour parts included)
  void InvalidateNode(KitNode* node);
  void InvalidateAll();
  void ChangeState(KitNode* node, UINT set, UINT clear, bool update);
  void ScrollTo(KitNode* container, int position);

  // Delivers an element event to the window's sinks; TRUE when one handled it.
  BOOL SendEvent(KitNode* element, UINT group, void* record);
  // Sends a notification to the host (the notify sink, else the parent window).
  void Notify(NMHDR& header);

 private:
  void SetDpi(int dpi);
  bool PrepareToMeasure();
  void BindBehaviors(KitNode* node, std::vector<NodeRef>& newWidgets);
  void CreateControls(const std::vector<NodeRef>& widgets);
  void SyncControls();
  void DestroyControl(KitNode* element, HWND control);
  void Paint();
  // Tells the host of a paint that failed, once for a run of failed paints.
  void TellPaintFailed(std::exception_ptr error) noexcept;
  void PaintRect(HDC dc, const RECT& clip);
  RECT VisibleInner(const KitNode* node);
  bool ScrollPixels(KitNode* container, int delta);

  HWND window_;
  int dpi_;
  std::unique_ptr<Document> doc_;
  std::map<std::wstring, std::wstring> mediaVars_;
  KitNotifyProc notifyProc_ = nullptr;
  LPVOID notifyParameter_ = nullptr;
  struct Sink {
    KitElementEventProc proc;
    LPVOID tag;
    UINT mask;
  };
  std::vector<Sink> sinks_;
  Loader loader_;
  InputController input_;
  PopupList popup_;

  // Controls (child windows) of "widget" elements.
  std::vector<std::pair<NodeRef, HWND>> controls_;

  int layoutWidth_ = -1, layoutHeight_ = -1;
  bool painting_ = false;
  bool paintFailed_ = false;  // the last paint failed: the next one draws the whole client area
  bool allInvalid_ = false;  // the whole client area waits for a paint
  WinCommon::UniqueGdiObject buffer_;  // a bitmap
  SIZE bufferSize_{0, 0};
  WinCommon::UniqueCompatibleDc bufferDc_;  // holds the buffer between paints
  HGDIOBJ bufferDcBitmap_ = nullptr;
};

// Time that every view of the process spends in each stage of drawing, in QueryPerformanceCounter
// ticks: the benchmarks read it to say where the time goes.
struct StageTimes {
  std::atomic<int64_t> style{0}, layout{0}, paint{0}, copy{0};
};
StageTimes& Stages();

HINSTANCE KitModule();
void SetKitModule(HINSTANCE instance);

}  // namespace kit
