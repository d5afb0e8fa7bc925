/*
 * Loads a page into the view's current document. Load parses the HTML, then fetches style sheets
 * in document order, then fonts named by font-face rules, then images named by backgrounds, inline
 * styles and img elements. Every fetch goes through RequestData, which sends a load-data
 * notification. The host answers either by calling Supply during that notification or by filling
 * the record's output pointer; otherwise a local path is read. A notification can replace the
 * document, so each stage reads view_.Doc() again, and Load stops with false once it has changed.
 */
#include "kit/Loader.h"

#include "common/UniqueResource.h"
#include "kit/Css.h"
#include "kit/FontFile.h"
#include "kit/HtmlParser.h"
#include "kit/Image.h"
#include "kit/View.h"

namespace kit {

bool Loader::RequestData(const std::wstring& url, UINT type, std::vector<BYTE>& out) {
  out.clear();
  // Holding a shared pointer keeps the view alive while the host's notification runs, even if the
  // host lets go of it meanwhile.
  auto self = view_.shared_from_this();
  KitNmLoadData record{};
  record.header.code = KitNotifyLoadData;
  record.uri = url.c_str();
  record.dataType = type;
  // The state of any request already under way is saved here and restored below, so a request made
  // from inside another's notification gets its own answer and leaves the outer one's untouched.
  const wchar_t* previousUri = requestUri_;
  bool previousHas = hasSupplied_;
  std::vector<BYTE> previous;
  previous.swap(supplied_);
  requestUri_ = url.c_str();
  hasSupplied_ = false;
  view_.Notify(record.header);
  bool found = false;
  // An answer given through Supply comes before the record's pointer; an empty supplied buffer
  // counts as no answer and falls through to the next source.
  if (hasSupplied_ && !supplied_.empty()) {
    out = supplied_;
    found = true;
  } else if (record.outData && record.outDataSize) {
    const BYTE* bytes = static_cast<const BYTE*>(record.outData);
    out.assign(bytes, bytes + record.outDataSize);
    found = true;
  } else {
    // The kit's own loading: local files only.
    std::wstring path = url;
    if (path.rfind(L"file://", 0) == 0) path = path.substr(7);
    bool local = path.size() > 2 && path[1] == L':';
    found = local && ReadWholeFile(path, out);
  }
  requestUri_ = previousUri;
  hasSupplied_ = previousHas;
  supplied_.swap(previous);
  // On failure out is left empty, so callers never see partial data.
  if (!found) out.clear();
  return found;
}

bool Loader::Supply(const wchar_t* uri, const BYTE* data, UINT size) {
  // A null requestUri_ means no request is under way; the uri argument is not compared with it.
  if (!requestUri_) return false;
  (void)uri;
  // Null data stores an empty buffer, which RequestData treats as no answer.
  supplied_.assign(data, data + (data ? size : 0));
  hasSupplied_ = true;
  return true;
}

void Loader::LoadStyleSheet(const std::wstring& url, const std::wstring& text, const std::string& media, int depth) {
  auto sheet = std::make_shared<StyleSheet>();
  ParseStyleSheet(text, url, *sheet);
  sheet->media = media;
  // Imports nest at most 8 levels deep, which also ends import cycles. Imported sheets are pushed
  // before the sheet that imports them, so they come earlier in doc->sheets.
  if (depth < 8) {
    for (const ImportRule& import : sheet->imports) {
      std::vector<BYTE> bytes;
      if (RequestData(import.url, KitDataStyle, bytes) && view_.Doc())
        LoadStyleSheet(import.url, DecodeUtf8(bytes.data(), bytes.size()), import.media, depth + 1);
    }
  }
  // The sheet is dropped if a notification has left the view without a document.
  if (Document* doc = view_.Doc()) doc->sheets.push_back(sheet);
}

void Loader::LoadFonts() {
  // The loop runs over a copy of the sheet list, because notifications raised by RequestData may
  // change the document's own list.
  for (const auto& sheet : std::vector<std::shared_ptr<StyleSheet>>(view_.Doc()->sheets)) {
    for (const FontFaceRule& face : sheet->fontFaces) {
      std::wstring alias = Widen(face.family);
      // An alias that is already mapped is not fetched again.
      if (!view_.Doc() || view_.Doc()->fonts.count(alias)) continue;
      std::vector<BYTE> bytes;
      if (!RequestData(face.url, KitDataFont, bytes) || !view_.Doc()) continue;
      DWORD installed = 0;
      HANDLE handle = AddFontMemResourceEx(bytes.data(), DWORD(bytes.size()), nullptr, &installed);
      if (!handle) continue;
      Document* doc = view_.Doc();
      // The handle is kept in the document so the memory font stays installed while the document
      // holds it.
      doc->fontHandles.push_back(handle);
      std::wstring family = FontFamilyName(bytes.data(), bytes.size());
      // The alias maps to the family name read from the font data, or to itself when none can be
      // read.
      doc->fonts[alias] = family.empty() ? alias : family;
    }
  }
}

void Loader::LoadImages() {
  // Images named by the style sheets, then by img elements.
  Document* doc = view_.Doc();
  std::vector<std::wstring> urls;
  for (const auto& sheet : doc->sheets)
    for (const Rule& rule : sheet->rules)
      for (const Declaration& d : *rule.declarations)
        if (d.name == "background-image" || d.name == "background") {
          std::string url = UrlArgument(d.value);
          // Background URLs are resolved against the URL of the sheet that names them; inline
          // style URLs are resolved against the document's base URL.
          if (!url.empty()) urls.push_back(ResolveUrl(sheet->url, Widen(url)));
        }
  std::vector<KitNode*> stack{doc->root};
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    if (const std::wstring* style = n->Attr("style")) {
      std::string url = UrlArgument(Narrow(*style));
      if (!url.empty()) urls.push_back(ResolveUrl(doc->baseUrl, Widen(url)));
    }
    if (n->tag == "img")
      if (const std::wstring* src = n->Attr("src")) urls.push_back(ResolveUrl(doc->baseUrl, *src));
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  ImageDecoder decoder;
  for (const std::wstring& url : urls) {
    // A URL already in the image map is skipped, which also drops duplicates collected above.
    if (!view_.Doc() || view_.Doc()->images.count(url)) continue;
    std::vector<BYTE> bytes;
    std::shared_ptr<Image> image;
    if (RequestData(url, KitDataImage, bytes)) image = decoder.Decode(bytes.data(), bytes.size());
    // A failed load is stored as a null image, so the URL is not requested again.
    if (Document* now = view_.Doc()) now->images[url] = image;
  }
}

bool Loader::Load(const std::wstring& html, const std::wstring& baseUrl) {
  Document* loading = view_.Doc();
  KitNode* root = ParseDocument(html);
  loading->root = root;
  SetDocument(root, loading);

  // Style sheets in document order.
  std::vector<KitNode*> stack{root};
  std::vector<KitNode*> ordered;
  while (!stack.empty()) {
    KitNode* n = stack.back();
    stack.pop_back();
    if (!n->IsElement()) continue;
    if (n->tag == "style" || n->tag == "link") ordered.push_back(n);
    // Children are pushed in reverse so that they are popped, and collected, in document order.
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  for (KitNode* n : ordered) {
    // Each sheet's fetch may notify the host, and the host may load another page.
    if (view_.Doc() != loading) return false;  // a notification loaded another page
    std::string media = n->Attr("media") ? Narrow(*n->Attr("media")) : std::string();
    if (n->tag == "style") {
      // Inline style elements resolve their URLs against the page's base URL.
      LoadStyleSheet(baseUrl, TextContent(n), media, 0);
    } else {
      const std::wstring* rel = n->Attr("rel");
      const std::wstring* href = n->Attr("href");
      // The rel value is matched case-insensitively and only needs to contain "stylesheet".
      if (!rel || !href || ToLowerAscii(*rel).find(L"stylesheet") == std::wstring::npos) continue;
      std::wstring url = ResolveUrl(baseUrl, *href);
      std::vector<BYTE> bytes;
      if (RequestData(url, KitDataStyle, bytes) && view_.Doc() == loading)
        LoadStyleSheet(url, DecodeUtf8(bytes.data(), bytes.size()), media, 0);
    }
  }
  if (view_.Doc() != loading) return false;
  LoadFonts();
  if (view_.Doc() != loading) return false;
  LoadImages();
  return view_.Doc() == loading;
}

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& out) {
  out.clear();
  WinCommon::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  const DWORD size = GetFileSize(file.get(), nullptr);
  // Empty files, files of unknown size and files of 64 MB or more are refused.
  if (size == 0 || size == INVALID_FILE_SIZE || size >= 64u * 1024 * 1024) return false;
  out.resize(size);
  DWORD read = 0;
  if (!ReadFile(file.get(), out.data(), size, &read, nullptr) || read != size) out.clear();
  return !out.empty();
}

}  // namespace kit
