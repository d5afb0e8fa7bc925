// The document loader of a view: parses a page and fetches what it names (style sheets and their
// imports, fonts, images) through the view's load-data notification, or from local files.
#pragma once

#include "kit/Dom.h"

#include <string>
#include <vector>

namespace kit {

class View;

class Loader {
 public:
  explicit Loader(View& view) : view_(view) {}

  // Fills the view's new document from the page; false when a notification replaced the document
  // on the way.
  bool Load(const std::wstring& html, const std::wstring& baseUrl);
  // Asks the host for a resource; false when neither the host nor a local file has it.
  bool RequestData(const std::wstring& url, UINT type, std::vector<BYTE>& out);
  // The host's answer to the request under way; false when none is.
  bool Supply(const wchar_t* uri, const BYTE* data, UINT size);

 private:
  void LoadStyleSheet(const std::wstring& url, const std::wstring& text, const std::string& media, int depth);
  void LoadFonts();
  void LoadImages();

  View& view_;
  // A load-data request under way.
  const wchar_t* requestUri_ = nullptr;
  std::vector<BYTE> supplied_;
  bool hasSupplied_ = false;
};

// Reads a whole file of at most 64 MB into out; false (out empty) when it cannot be read whole or
// is empty.
bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& out);

}  // namespace kit
