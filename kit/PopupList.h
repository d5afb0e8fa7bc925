// The list window of a drop-down select: a top-level popup below the select, without activation,
// that shows the options, follows the mouse and the keys, and chooses on release.
#pragma once

#include "kit/Dom.h"

#include <vector>

namespace kit {

class View;

class PopupList {
 public:
  explicit PopupList(View& view) : view_(view) {}
  ~PopupList();
  PopupList(const PopupList&) = delete;
  PopupList& operator=(const PopupList&) = delete;

  bool IsOpen() const { return window_ != nullptr; }
  // Opens the list of the select (closes it when open).
  void Open(KitNode* select);
  void Close();
  // One row per wheel notch.
  void Scroll(int delta);
  // Keys while the list is open (the view's window keeps the keyboard): always used.
  bool OnKey(UINT key);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);
  int IndexAt(POINT client);
  void Paint(HDC dc);
  void Forget();

  View& view_;
  HWND window_ = nullptr;
  NodeRef select_;
  std::vector<NodeRef> options_;
  int highlight_ = -1;
  int scroll_ = 0;
  int itemHeight_ = 18;
  int rows_ = 1;  // whole rows the list shows at once
};

}  // namespace kit
