// The document view of one window: loading, layout on demand, painting, input, behaviours
// (button, checkbox, drop-down select, path) and the delivery of events and notifications.
#pragma once

#include "kit/Dom.h"

#include <atomic>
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
  // The window is going: the popup closes and the view lets go of what it holds.
  void Detach();
  Document* Doc() const { return doc_.get(); }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled);

  bool LoadHtml(const std::wstring& html, const std::wstring& baseUrl);
  bool Supply(const wchar_t* uri, const BYTE* data, UINT size);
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

 private:
  bool PrepareToMeasure();
  bool RequestData(const std::wstring& url, UINT type, std::vector<BYTE>& out);
  void LoadStyleSheet(const std::wstring& url, const std::wstring& text, const std::string& media, int depth);
  void LoadResources();
  void LoadFonts();
  void BindBehaviors(KitNode* node, std::vector<NodeRef>& newWidgets);
  void CreateControls(const std::vector<NodeRef>& widgets);
  void SyncControls();
  void DestroyControl(KitNode* element, HWND control);
  void Notify(NMHDR& header);
  void Paint();
  void PaintRect(HDC dc, const RECT& clip);
  RECT VisibleInner(const KitNode* node);
  bool ScrollPixels(KitNode* container, int delta);

  void OnMouseMove(POINT pt);
  void OnMouseLeave();
  void OnButtonDown(POINT pt, UINT button);
  void OnButtonUp(POINT pt, UINT button);
  void OnWheel(POINT screen, int delta);
  bool OnKeyDown(UINT key);
  void SetHover(KitNode* target);
  void SetFocusElement(KitNode* element, bool byMouse);
  std::vector<KitNode*> Focusables();
  void Click(KitNode* element, UINT reason);
  void SendMouse(KitNode* target, UINT cmd, POINT pt, UINT buttons);

  // Drop-down select.
  void OpenPopup(KitNode* select);
  void ClosePopup();
  void SelectOption(KitNode* select, KitNode* option, UINT reason);
  static LRESULT CALLBACK PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT PopupMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void ScrollPopup(int delta);
  int PopupIndexAt(POINT client);
  void PaintPopup(HDC dc);

  HWND window_;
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

  // A load-data request under way.
  const wchar_t* requestUri_ = nullptr;
  std::vector<BYTE> supplied_;
  bool hasSupplied_ = false;

  NodeRef hover_, pressed_, focus_;
  bool trackingLeave_ = false;
  bool focusByKey_ = false;
  // Scroll bar dragging.
  NodeRef dragScroller_;
  int dragOffset_ = 0;
  // Controls (child windows) of "widget" elements.
  std::vector<std::pair<NodeRef, HWND>> controls_;
  // Drop-down popup.
  NodeRef popupSelect_;
  HWND popup_ = nullptr;
  int popupHighlight_ = -1;
  int popupScroll_ = 0;
  int popupItemHeight_ = 18;
  int popupRows_ = 1;  // whole rows the list shows at once
  std::vector<NodeRef> popupOptions_;

  int layoutWidth_ = -1, layoutHeight_ = -1;
  bool painting_ = false;
  bool allInvalid_ = false;  // the whole client area waits for a paint
  HBITMAP buffer_ = nullptr;
  HDC bufferDc_ = nullptr;  // holds the buffer between paints
  HGDIOBJ bufferDcBitmap_ = nullptr;
  SIZE bufferSize_{0, 0};
};

// Time that every view of the process spends in each stage of drawing, in QueryPerformanceCounter
// ticks: the benchmarks read it to say where the time goes.
struct StageTimes {
  std::atomic<int64_t> layout{0}, paint{0}, copy{0};
};
StageTimes& Stages();

HINSTANCE KitModule();
void SetKitModule(HINSTANCE instance);

// Reads a whole file of at most 64 MB into out; false (out empty) when it cannot be read whole or
// is empty.
bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& out);

}  // namespace kit
