/*
 * Lists the installed font families once per process, the first time either lookup runs, by asking
 * GDI to enumerate all charsets of every family on the screen DC; each family is kept once, by its
 * first spelling, with a lower-case set for case-insensitive lookup.
 */
#include "kit/SystemFonts.h"

#include "common/UniqueResource.h"
#include "kit/Dom.h"

#include <mutex>
#include <set>

namespace kit {
namespace {

struct Catalogue {
  std::vector<std::wstring> families;
  std::set<std::wstring> folded;
};

int CALLBACK AddFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM parameter) {
  auto& catalogue = *reinterpret_cast<Catalogue*>(parameter);
  std::wstring face(font->lfFaceName);
  // Each family arrives once per charset, so the lower-case insert drops repeats; vertical "@"
  // faces are skipped.
  if (!face.empty() && face[0] != L'@' && catalogue.folded.insert(ToLowerAscii(face)).second) catalogue.families.push_back(face);
  return 1;
}

const Catalogue& TheCatalogue() {
  static Catalogue catalogue;
  static std::once_flag once;
  // call_once makes concurrent first callers wait for one enumeration.
  std::call_once(once, [] {
    const WinCommon::WindowDc screen(nullptr);
    LOGFONTW any{};
    any.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(screen.get(), &any, AddFamily, reinterpret_cast<LPARAM>(&catalogue), 0);
  });
  return catalogue;
}

}  // namespace

const std::vector<std::wstring>& SystemFontFamilies() { return TheCatalogue().families; }

bool IsSystemFontFamily(const std::wstring& family) { return TheCatalogue().folded.count(ToLowerAscii(family)) != 0; }

}  // namespace kit
