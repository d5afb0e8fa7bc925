// The kit in real windows: loading through the load-data notification, input reaching element
// events, element handles, painting, and two windows on two threads.
#include "common/UniqueResource.h"
#include "kit/Image.h"
#include "kit/Kit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Image bytes served as a PNG resource by several tests. Wherever these tests paint it they expect
// RGB(0, 0, 255). The img probes, 16 px wide and blue 14 px down but not 17, treat it as square.
const BYTE bluePng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xC4, 0x0F, 0xBE, 0x8B, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0xF8, 0xFF, 0x1F, 0x3F, 0x1E, 0x11, 0x0A, 0x00, 0x43, 0x57, 0x7F,
    0x81, 0x9B, 0x5B, 0x75, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Selection callback that stores each element it is given into the KitElement that p points to. It
// returns TRUE where CollectIds returns FALSE, so Find keeps the first match; found starts as
// nullptr and stays so when nothing matches.
BOOL CALLBACK TakeFirst(KitElement e, LPVOID p) {
  *static_cast<KitElement*>(p) = e;
  return TRUE;
}

// Selection callback that appends each matched element's id, or an empty string for an element
// without one, to the vector p points to. Returning FALSE lets the walk go on, which is how
// ElementOperations gets all five ids in document order.
BOOL CALLBACK CollectIds(KitElement e, LPVOID p) {
  const wchar_t* id = nullptr;
  KitAttributeValue(e, "id", &id);
  static_cast<std::vector<std::wstring>*>(p)->push_back(id ? id : L"");
  return FALSE;
}

// Text receiver: it replaces the wstring that p points to with exactly n characters from t, so the
// text needs no terminator, and a second call overwrites rather than appends.
void CALLBACK CopyText(const wchar_t* t, UINT n, LPVOID p) { static_cast<std::wstring*>(p)->assign(t, n); }

// One recorded control event: the code, the element's id (empty when it has none) and its state
// bits. All are captured in the event sink before onControl runs, so the record survives a handler
// that replaces the element or destroys the window.
struct ControlEvent {
  UINT code;
  std::wstring id;
  UINT state;  // the element's state bits when the event arrived
};

// A top-level window driven by the kit, serving its resources from memory.
class KitWindow {
 public:
  // Resources the load-data notification can answer, keyed by the URI exactly as the kit passes it
  // after resolving against the base "/", holding raw bytes. A URI missing here is left to the
  // kit.
  std::map<std::wstring, std::string> files;
  // Every URI the kit asked for, in order, whether answered or not. Tests compare this list whole,
  // to check both how relative URLs were resolved and the order of requests.
  std::vector<std::wstring> requested;
  std::vector<ControlEvent> events;
  // Called after each button click or selection change has been recorded. It runs inside the kit's
  // event dispatch, so tests use it to pump, rewrite the page or destroy the window from there.
  std::function<void(KitElement, UINT)> onControl;
  std::function<void(NMHDR*)> onNotify;  // sees every notification first; may throw
  // Number of document-complete notifications received; a single load is expected to give exactly
  // one.
  int documentComplete = 0;

  // Creates a 400 by 300 popup window, the size Pixel's bitmap assumes. Both sinks are installed
  // before anything is loaded, so the first load's notifications and events already reach this
  // object.
  KitWindow() {
    // The class is registered once per process through a function-local static. C++ runs that
    // initialisation only once, even when two threads construct windows at the same moment, as
    // TwoWindowsOnTwoThreadsAtOnce does.
    static ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_DBLCLKS;
      wc.lpfnWndProc = &KitWindow::WindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = L"KitTestWindow";
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    window = CreateWindowExW(0, L"KitTestWindow", L"kit", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 400, 300, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    KitSetNotifySink(window, &KitWindow::Notify, this);
    KitAttachWindowEventSink(window, &KitWindow::Event, this, KitAllGroups);
  }
  // The window may already be gone, destroyed by a test from inside an event or while its popup is
  // open, so it is destroyed only if it still exists.
  ~KitWindow() {
    if (IsWindow(window)) DestroyWindow(window);
  }

  // Loads the page from memory with "/" as its base, so href "styles/main.css" becomes
  // "/styles/main.css". It then shows the window without activating it, has the kit lay out and
  // paint, and drains the queue so that whatever was posted is handled before the test inspects
  // the page.
  void Load(const std::string& html) {
    KitLoadHtmlFromMemory(window, reinterpret_cast<const BYTE*>(html.data()), UINT(html.size()), L"/");
    ShowWindow(window, SW_SHOWNA);
    KitCommitAndPaint(window);
    Pump();
  }

  // Returns the first element matching selector under the root, or nullptr when none matches.
  // Tests call it again after edits instead of keeping handles, because an element can be replaced
  // or removed.
  KitElement Find(const char* selector) {
    KitElement root = nullptr;
    KitRootElement(window, &root);
    KitElement found = nullptr;
    KitSelectByCss(root, selector, &TakeFirst, &found);
    return found;
  }

  // The element's rectangle, in the coordinates that Pixel and KitElementAtPoint take. When the
  // kit does not answer KitOk, the expectation fails and names the selector.
  RECT Rect(const char* selector) {
    RECT r{};
    EXPECT_EQ(KitOk, KitElementRect(Find(selector), &r)) << selector;
    return r;
  }

  // Centre by integer halving: a rect from 2,2 to 82,26 gives 42,14.
  POINT Centre(const char* selector) {
    RECT r = Rect(selector);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // Posts a move, a press and a release at the same client point, then pumps. The move comes first
  // so the kit sees the pointer over the element before the press, as it would with a real click.
  void Click(POINT p) {
    LPARAM at = MAKELPARAM(p.x, p.y);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
    Pump();
  }
  void Click(const char* selector) { Click(Centre(selector)); }

  // Posts key down with a repeat count of 1, and key up with the previous-state and transition
  // bits set as Windows sets them for a release. It then pumps, so both are handled before the
  // test checks events.
  void Key(UINT key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
    Pump();
  }

  // Static, so any thread can drain its own queue: PeekMessageW with no window takes the calling
  // thread's messages and also delivers messages sent from other threads. It returns as soon as
  // the queue is empty and never waits.
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // Reads a pixel of what the kit paints, not of the screen. The window prints its client area
  // into a 400 by 300 memory bitmap and the pixel is sampled there, so overlapping windows or a
  // stale screen cannot change the answer.
  COLORREF Pixel(int x, int y) {
    const WinCommon::WindowDc screen(window);
    const WinCommon::UniqueCompatibleDc memory(CreateCompatibleDC(screen.get()));
    const WinCommon::UniqueGdiObject bitmap(CreateCompatibleBitmap(screen.get(), 400, 300));
    // C++ destroys these four in reverse order of declaration: selected first, then bitmap, then
    // memory, then screen.
    const WinCommon::SelectedObject selected(memory.get(), bitmap.get());
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory.get()), PRF_CLIENT);
    return GetPixel(memory.get(), x, y);
  }

  // Public, so tests can send messages to the window, pass it to kit calls and check whether it
  // still exists.
  HWND window = nullptr;

 private:
  // Every message goes to the kit first, and DefWindowProcW runs only when the kit reports it
  // unhandled. WindowProcedureLeavesFrameMessagesAndUserDataAlone checks that frame messages take
  // that fallback.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL handled = FALSE;
    LRESULT result = KitWindowProc(window, message, wParam, lParam, &handled);
    if (handled) return result;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // Notification sink: record holds the notification, which starts with an NMHDR, and parameter is
  // the KitWindow given at registration.
  static LRESULT CALLBACK Notify(UINT, WPARAM, LPARAM record, LPVOID parameter) {
    auto* self = static_cast<KitWindow*>(parameter);
    auto* header = reinterpret_cast<NMHDR*>(record);
    // The test hook sees each notification before any bookkeeping. A hook that throws therefore
    // leaves documentComplete and requested untouched for that notification.
    if (self->onNotify) self->onNotify(header);
    if (header->code == KitNotifyDocumentComplete) ++self->documentComplete;
    // Every load-data request is recorded. One found in files is answered with its bytes and 1 is
    // returned; otherwise 0 is returned, and UnansweredResourceIsReadFromALocalFile shows the kit
    // then tries the URI as a local file itself.
    if (header->code == KitNotifyLoadData) {
      auto* load = reinterpret_cast<KitNmLoadData*>(record);
      self->requested.push_back(load->uri);
      auto found = self->files.find(load->uri);
      if (found != self->files.end()) {
        // The bytes go back to header->hwndFrom, the window the request came from, with the same
        // URI.
        KitSupplyRequestedData(header->hwndFrom, load->uri, reinterpret_cast<const BYTE*>(found->second.data()),
                               UINT(found->second.size()));
        return 1;
      }
    }
    return 0;
  }

  // Event sink: only control-group events with a button-click or selection-changed code are
  // recorded. FALSE is returned for every event, recorded or not.
  static BOOL CALLBACK Event(LPVOID tag, KitElement element, UINT group, LPVOID record) {
    auto* self = static_cast<KitWindow*>(tag);
    if (group != KitGroupControlEvent) return FALSE;
    UINT code = *static_cast<UINT*>(record);
    if (code != KitButtonClick && code != KitSelectionChanged) return FALSE;
    const wchar_t* id = nullptr;
    KitAttributeValue(element, "id", &id);
    UINT state = 0;
    KitStateBits(element, &state);
    // The record is pushed before onControl runs, so
    // WindowMayGoDuringItsOwnEventOrWithItsPopupOpen still counts the event whose handler destroys
    // the window.
    self->events.push_back({code, id ? id : L"", state});
    if (self->onControl) self->onControl(element, code);
    return FALSE;
  }
};

// The shared controls page has an enabled button, a disabled one, a checkbox and a drop-down. The
// select test reads the option values 9, 16 and 17 back as integers. The buttons and the select
// are blocks, stacked in document order.
const char controlsPage[] =
    "<html><head><style>"
    "body { margin: 0; font: 12px Arial; } button { width: 80px; height: 24px; display: block; margin: 2px; }"
    "select { width: 120px; display: block; margin: 2px; }"
    "</style></head><body>"
    "<button id=\"ok\">OK</button><button id=\"off\" disabled>Off</button>"
    "<button id=\"chk\" type=\"checkbox\">Send logs</button>"
    "<select id=\"product\" type=\"select-dropdown\"><option value=\"9\">A</option><option value=\"16\">B</option>"
    "<option value=\"17\">C</option></select><p id=\"state\">x</p></body></html>";

}  // namespace

TEST(KitWindow, LoadsEverySubresourceThroughTheLoadDataNotification) {
  KitWindow w;
  w.files[L"/styles/main.css"] =
      "@import url(parts.css); @font-face { font-family: 'Face'; src: url(../fonts/face.ttf); }"
      " #logo { width: 8px; height: 8px; background: url(../images/logo.png) no-repeat; }";
  w.files[L"/styles/parts.css"] = "p { color: #123456; }";
  w.files[L"/images/logo.png"] = std::string(reinterpret_cast<const char*>(bluePng), sizeof bluePng);
  w.Load("<html><head><title>T</title><link rel=\"stylesheet\" href=\"styles/main.css\" media=\"screen\"/></head>"
         "<body><div id=\"logo\"></div><p>text</p></body></html>");
  // The page links only main.css, so the other three requests come from inside that sheet. An
  // import, a font and a background are each resolved against the sheet's own folder, /styles/,
  // giving /styles/parts.css, /fonts/face.ttf and /images/logo.png.
  std::vector<std::wstring> expected{L"/styles/main.css", L"/styles/parts.css", L"/fonts/face.ttf", L"/images/logo.png"};
  EXPECT_EQ(expected, w.requested);
  // One document-complete for the page and all four of its resources, not one per resource.
  EXPECT_EQ(1, w.documentComplete);
  EXPECT_EQ(RGB(0, 0, 255), w.Pixel(3, 3));  // the image, painted from the supplied bytes
}

// A page by path or file:// URL loads; a missing or empty file answers FALSE and leaves an empty
// page, not the previous one.
TEST(KitWindow, LoadUrlReadsALocalFileByPathOrFileUrl) {
  // Each case opens a fresh window that first shows "previous page", so a failed load can be seen
  // to clear that page rather than keep it.
  TestSupport::ScratchFolder folder(L"kit-load-");
  const std::wstring page = folder.path() + L"\\page.html", empty = folder.path() + L"\\empty.html";
  // The é is written as UTF-8 bytes and is expected to read back as the one wide character \xE9,
  // so the check also covers how the file is decoded.
  TestSupport::WriteFileText(page, "<html><body><p id=\"t\">from the file \xC3\xA9</p></body></html>");
  TestSupport::WriteFileText(empty, "");
  struct Case {
    std::wstring url;
    BOOL loaded;
    std::wstring text;
  };
  const Case cases[] = {
      {page, TRUE, L"from the file \xE9"},
      {L"file://" + page, TRUE, L"from the file \xE9"},
      {folder.path() + L"\\missing.html", FALSE, L""},
      {empty, FALSE, L""},
  };
  for (const Case& c : cases) {
    KitWindow w;
    w.Load("<html><body><p>previous page</p></body></html>");
    EXPECT_EQ(c.loaded, KitLoadUrl(w.window, c.url.c_str())) << c.url.c_str();
    KitElement root = nullptr;
    ASSERT_EQ(KitOk, KitRootElement(w.window, &root));
    std::wstring text;
    // The text of the whole root is compared, so any leftover "previous page" fails the failing
    // cases too.
    KitTextToReceiver(root, &CopyText, &text);
    EXPECT_EQ(c.text, text) << c.url.c_str();
  }
}

// A resource no load-data handler answers is read by the kit itself when it names a local file.
TEST(KitWindow, UnansweredResourceIsReadFromALocalFile) {
  TestSupport::ScratchFolder folder(L"kit-sheet-");
  const std::wstring sheet = folder.path() + L"\\green.css";
  TestSupport::WriteFileText(sheet, "body { background-color: #00ff00; }");
  const std::string path = std::string(sheet.begin(), sheet.end());  // the scratch path is ASCII
  struct Case {
    std::string href;
    COLORREF background;
  };
  // The two paths that name the sheet paint the body green; a missing file and a name relative to
  // the base leave the default white.
  const Case cases[] = {
      {path, RGB(0, 255, 0)},
      {"file://" + path, RGB(0, 255, 0)},
      {path.substr(0, path.size() - 4) + "-missing.css", RGB(255, 255, 255)},
      {"green.css", RGB(255, 255, 255)},  // relative to "/": not a local file
  };
  for (const Case& c : cases) {
    KitWindow w;
    // The sheet is never put in files, so the handler records each request and returns 0, leaving
    // the read to the kit.
    w.Load("<html><head><link rel=\"stylesheet\" href=\"" + c.href + "\"/></head><body></body></html>");
    EXPECT_EQ(c.background, w.Pixel(5, 5)) << c.href;
    EXPECT_EQ(1u, w.requested.size()) << c.href;  // the handler was asked first
  }
}

TEST(KitWindow, PaintsBackgroundsBordersAndSprites) {
  KitWindow w;
  w.files[L"/s.png"] = std::string(reinterpret_cast<const char*>(bluePng), sizeof bluePng);
  w.Load("<html><head><style>"
         "body { margin: 0; background-color: #ff0000; }"
         ".box { position: absolute; left: 10px; top: 20px; width: 50px; height: 30px; background-color: #00ff00;"
         " border: 2px solid #0000ff; }"
         ".sprite { position: absolute; left: 100px; top: 100px; width: 8px; height: 8px;"
         " background: url(s.png) no-repeat 0 4px; }"
         ".gone { position: absolute; left: 200px; top: 10px; width: 20px; height: 20px; background: #ffff00;"
         " visibility: collapse; }"
         "img { position: absolute; left: 300px; top: 200px; }"
         "</style></head><body><div class=\"box\"></div><div class=\"sprite\"></div><div class=\"gone\"></div>"
         "<img src=\"s.png\" width=\"16\"/></body></html>");
  struct Probe {
    int x, y;
    COLORREF color;
  };
  // The box's border starts at 10,20, so 11,21 is border. Its outer size is 50 + 2 × 2 by 30 + 2 ×
  // 2, ending at 64,54, so 63,53 is its bottom-right border and 65,60 is body red. The sprite's
  // image is shifted 4 px down: 104,102 shows the body and 104,106 the image. The collapsed square
  // at 200,10 paints nothing, and the img at 300,200 covers 16 px each way.
  const Probe probes[] = {
      {5, 5, RGB(255, 0, 0)},      {11, 21, RGB(0, 0, 255)},  {30, 35, RGB(0, 255, 0)},   {63, 53, RGB(0, 0, 255)},
      {65, 60, RGB(255, 0, 0)},    {104, 102, RGB(255, 0, 0)}, {104, 106, RGB(0, 0, 255)}, {210, 20, RGB(255, 0, 0)},
      {314, 214, RGB(0, 0, 255)},  {314, 217, RGB(255, 0, 0)},  // the image scaled to 16 x 16
  };
  for (const Probe& p : probes) EXPECT_EQ(p.color, w.Pixel(p.x, p.y)) << p.x << "," << p.y;
}

TEST(KitWindow, ClicksReachButtonsDisabledOnesStayQuietCheckboxTogglesFirst) {
  KitWindow w;
  w.Load(controlsPage);
  w.Click("#ok");
  // The disabled button gives no event, so these three clicks leave two records.
  w.Click("#off");
  w.Click("#chk");
  ASSERT_EQ(2u, w.events.size());
  EXPECT_EQ(KitButtonClick, w.events[0].code);
  EXPECT_EQ(L"ok", w.events[0].id);
  EXPECT_EQ(L"chk", w.events[1].id);
  EXPECT_TRUE(w.events[1].state & KitStateChecked);  // already toggled when the click arrives
  UINT off = 0;
  KitStateBits(w.Find("#off"), &off);
  // Only Disabled of the three bits is set: clicking a disabled button made it neither active nor
  // focused.
  EXPECT_EQ(KitStateDisabled, off & (KitStateDisabled | KitStateActive | KitStateFocus));
  // A second click unchecks the box, and the state recorded with that click already shows the
  // change.
  w.Click("#chk");
  ASSERT_EQ(3u, w.events.size());
  EXPECT_FALSE(w.events[2].state & KitStateChecked);

  // Disabled at run time: no event; enabled again: events again.
  KitChangeStateBits(w.Find("#ok"), KitStateDisabled, 0, TRUE);
  // With #ok disabled at run time its click adds nothing; the count stays at 3.
  w.Click("#ok");
  EXPECT_EQ(3u, w.events.size());
  KitChangeStateBits(w.Find("#ok"), KitStateDisabled, KitStateDisabled, TRUE);  // set, then cleared
  w.Click("#ok");
  EXPECT_EQ(4u, w.events.size());
}

TEST(KitWindow, SelectChangesByPopupAndByKeysAndAnswersItsValueAsInteger) {
  KitWindow w;
  w.Load(controlsPage);
  // Zeroed before first use. Each read below is followed by KitValueFree, and the same value is
  // then reused for the next read.
  KitValue value;
  KitValueZero(&value);
  ASSERT_EQ(KitOk, KitControlValue(w.Find("#product"), &value));
  EXPECT_EQ(KitTypeInt, value.type);
  // The option values come back as integers; 9 is the first option's value, selected at load.
  EXPECT_EQ(9, value.data.intValue);
  KitValueFree(&value);

  // The mouse opens the list; a click on its second row chooses it.
  w.Click("#product");
  // The open list is its own top-level window, found by class name. Tests check that it exists
  // while open and is gone after a choice or after a click on a disabled select.
  HWND popup = FindWindowW(L"VexloKit.Popup", nullptr);
  ASSERT_NE(nullptr, popup);
  RECT list{};
  GetClientRect(popup, &list);
  // Row height is the popup's client height, less two pixels taken as the frame, divided over
  // three options. The point is half a row into the second row: a 62 px list gives row 20 and y =
  // 1 + 20 + 10 = 31.
  int row = (list.bottom - 2) / 3;
  LPARAM at = MAKELPARAM(10, 1 + row + row / 2);
  // Sent, not posted, straight to the popup, so each message is handled before the next is sent.
  SendMessageW(popup, WM_MOUSEMOVE, 0, at);
  SendMessageW(popup, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(popup, WM_LBUTTONUP, 0, at);
  w.Pump();
  EXPECT_EQ(nullptr, FindWindowW(L"VexloKit.Popup", nullptr));
  ASSERT_EQ(1u, w.events.size());
  EXPECT_EQ(KitSelectionChanged, w.events[0].code);
  EXPECT_EQ(L"product", w.events[0].id);
  KitControlValue(w.Find("#product"), &value);
  EXPECT_EQ(16, value.data.intValue);
  KitValueFree(&value);

  // The focused select follows the arrow keys.
  w.Key(VK_DOWN);
  ASSERT_EQ(2u, w.events.size());
  KitControlValue(w.Find("#product"), &value);
  EXPECT_EQ(17, value.data.intValue);
  KitValueFree(&value);
  w.Key(VK_DOWN);  // already the last: no change
  EXPECT_EQ(2u, w.events.size());

  // A disabled select neither opens nor changes.
  KitChangeStateBits(w.Find("#product"), KitStateDisabled, 0, TRUE);
  w.Click("#product");
  EXPECT_EQ(nullptr, FindWindowW(L"VexloKit.Popup", nullptr));
  // Up would take the value from 17 back to 16 on an enabled select. No new event shows that the
  // disabled select ignored it.
  w.Key(VK_UP);
  EXPECT_EQ(2u, w.events.size());
}

// The open list is WS_EX_NOACTIVATE, so the wheel reaches the main window as well as the list:
// both stop with the last option on the bottom row.
TEST(KitWindow, DropDownListScrollsByWheelNoFurtherThanItsLastRow) {
  // Six options of 20 px in a list at most 62 px high leave three rows visible, so the list can
  // scroll down by three rows.
  KitWindow w;
  w.Load("<html><head><style>body { margin: 0; font: 12px Arial; }"
         "select { width: 120px; display: block; } option { line-height: 20px; padding: 0; }"
         "popup { max-height: 62px; border: 1px solid #999; }</style></head><body>"
         "<select id=\"s\" type=\"select-dropdown\"><option>1</option><option>2</option><option>3</option>"
         "<option>4</option><option>5</option><option value=\"6\">6</option></select></body></html>");
  w.Click("#s");
  HWND popup = FindWindowW(L"VexloKit.Popup", nullptr);
  ASSERT_NE(nullptr, popup);
  RECT list{};
  GetClientRect(popup, &list);
  ASSERT_EQ(62, list.bottom);  // three rows of twenty and the frame
  RECT onScreen{};
  GetWindowRect(popup, &onScreen);
  // WM_MOUSEWHEEL carries screen coordinates, so the point is taken from the popup's window rect,
  // 10 px in from its corner.
  LPARAM over = MAKELPARAM(onScreen.left + 10, onScreen.top + 10);
  const HWND receivers[] = {w.window, popup};
  // Ten wheel steps down go to the main window, then ten to the popup. Each batch asks for more
  // than three hidden rows allow; the list must still be open after each batch and must stop at
  // its end.
  for (HWND receiver : receivers) {
    for (int i = 0; i < 10; ++i) SendMessageW(receiver, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), over);
    w.Pump();
    ASSERT_EQ(popup, FindWindowW(L"VexloKit.Popup", nullptr));
  }
  // Middle of the third visible row: one frame pixel, two rows of 20 and half a row, so y = 51.
  // With the list scrolled to its end, that row holds the option with value 6.
  LPARAM lastRow = MAKELPARAM(10, 1 + 2 * 20 + 10);
  SendMessageW(popup, WM_MOUSEMOVE, 0, lastRow);
  SendMessageW(popup, WM_LBUTTONDOWN, MK_LBUTTON, lastRow);
  SendMessageW(popup, WM_LBUTTONUP, 0, lastRow);
  w.Pump();
  EXPECT_EQ(nullptr, FindWindowW(L"VexloKit.Popup", nullptr));
  KitValue value;
  KitValueZero(&value);
  ASSERT_EQ(KitOk, KitControlValue(w.Find("#s"), &value));
  EXPECT_EQ(6, value.data.intValue);
  KitValueFree(&value);
}

TEST(KitWindow, TabMovesFocusAndSpaceOrEnterPress) {
  KitWindow w;
  w.Load(controlsPage);
  SetFocus(w.window);
  w.Key(VK_TAB);  // #ok (the disabled button is skipped)
  w.Key(VK_SPACE);
  w.Key(VK_TAB);  // #chk
  w.Key(VK_RETURN);
  ASSERT_EQ(2u, w.events.size());
  EXPECT_EQ(L"ok", w.events[0].id);
  EXPECT_EQ(L"chk", w.events[1].id);
  // Posted key messages carry no modifier state, so Shift is set in this thread's keyboard state
  // for the one Tab and cleared afterwards. Shift+Tab moves focus back from #chk to #ok.
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  w.Key(VK_TAB);  // back to #ok
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  w.Key(VK_RETURN);
  ASSERT_EQ(3u, w.events.size());
  EXPECT_EQ(L"ok", w.events[2].id);
}

TEST(KitWindow, HandlersMayRewriteThePageOrRunANestedLoop) {
  KitWindow w;
  w.Load(controlsPage);
  int nested = 0;
  // The handler runs inside the click's event dispatch. It forces a synchronous repaint, pumps a
  // nested loop, then replaces the clicked element while the kit is still delivering that
  // element's event.
  w.onControl = [&](KitElement element, UINT) {
    // A modal loop repainting the same window, then the clicked element replaced.
    RedrawWindow(w.window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    KitWindow::Pump();
    ++nested;
    const char html[] = "<button id=\"again\">Again</button>";
    EXPECT_EQ(KitOk, KitPutHtml(element, reinterpret_cast<const BYTE*>(html), sizeof html - 1, KitPlaceReplaceElement));
  };
  w.Click("#ok");
  EXPECT_EQ(1, nested);
  // #ok is gone, and #again, put in its place, takes clicks and sends events like any button.
  EXPECT_EQ(nullptr, w.Find("#ok"));
  w.Click("#again");
  ASSERT_EQ(2u, w.events.size());
  EXPECT_EQ(L"again", w.events[1].id);
}

TEST(KitWindow, HandlesOutliveDetachmentAndTheWindow) {
  // Held by unique_ptr so the window can be destroyed midway while element handles are still in
  // use.
  auto w = std::make_unique<KitWindow>();
  w->Load(controlsPage);
  KitElement ok = w->Find("#ok");
  // The retain keeps this handle usable after the element leaves the tree and after the window is
  // gone; the release at the end balances it.
  ASSERT_EQ(KitOk, KitRetainElement(ok));
  KitElement created = nullptr;
  // A new element outside any document. It gets an attribute, is appended to body, and is then
  // found by tag and attribute through a format-style selector.
  ASSERT_EQ(KitOk, KitNewElement("widget", L"", &created));
  EXPECT_EQ(KitOk, KitPutAttribute(created, "guid", L"uuid-1"));
  EXPECT_EQ(KitOk, KitInsertChild(created, w->Find("body"), KitAppendIndex));
  EXPECT_TRUE(KitElementMatches(w->Find("widget"), "widget[guid='%s']", "uuid-1"));
  // A selector list longer than any fixed buffer is matched whole: its last selector counts.
  std::string longList;
  // Ten entries of ten characters, ninety of eleven and two hundred of twelve make a list of 3,490
  // characters.
  for (int i = 0; i < 300; ++i) longList += "#absent" + std::to_string(i) + ", ";
  // longList ends with ", ", so appending widget makes widget the last selector, and that one
  // matches.
  EXPECT_TRUE(KitElementMatches(w->Find("widget"), "%swidget", longList.c_str()));
  // Dropping the trailing ", " leaves only absent ids in the list, so nothing matches.
  EXPECT_FALSE(KitElementMatches(w->Find("widget"), "%s", longList.substr(0, longList.size() - 2).c_str()));

  // The first removal detaches #ok from the tree. The second finds no parent and still answers
  // KitOk.
  EXPECT_EQ(KitOk, KitRemoveFromParent(ok));
  EXPECT_EQ(KitOk, KitRemoveFromParent(ok));  // no parent: nothing to do
  const wchar_t* id = nullptr;
  // A detached element keeps its attributes but has no box.
  EXPECT_EQ(KitOk, KitAttributeValue(ok, "id", &id));
  EXPECT_STREQ(L"ok", id);
  RECT r;
  EXPECT_EQ(KitElementNotInView, KitElementRect(ok, &r));
  EXPECT_EQ(nullptr, w->Find("#ok"));

  w.reset();  // the window is destroyed
  // The created element outlives the window whose tree it was in: attributes, state changes,
  // removal and release all still answer KitOk.
  EXPECT_EQ(KitOk, KitAttributeValue(created, "guid", &id));
  EXPECT_EQ(KitElementNotInView, KitElementRect(created, &r));
  EXPECT_EQ(KitOk, KitChangeStateBits(created, KitStateDisabled, 0, TRUE));
  EXPECT_EQ(KitOk, KitRemoveFromParent(created));
  EXPECT_EQ(KitOk, KitReleaseElement(created));
  EXPECT_EQ(KitOk, KitReleaseElement(ok));
  // A null handle is refused with KitBadElement.
  EXPECT_EQ(KitBadElement, KitRetainElement(nullptr));
}

TEST(KitWindow, ElementOperations) {
  KitWindow w;
  w.Load("<html><body><div id=\"list\" class=\"remove-list\"><p class=\"path\">a</p></div><p id=\"state\"></p>"
         "<span id=\"t\">  text  </span></body></html>");
  // Found by class, and compared later with the result of the ancestor search.
  KitElement list = w.Find(".remove-list");
  const char* placements[] = {"<p id=\"r\">r</p>", "<p id=\"i\">i</p>", "<p id=\"a\">a & b</p>"};
  // Replacing the content drops the original p.path; then i goes first and a goes last inside the
  // list, while before and after become the list's siblings. The order check below proves each
  // placement.
  KitPutHtml(list, reinterpret_cast<const BYTE*>(placements[0]), UINT(strlen(placements[0])), KitPlaceReplaceContent);
  KitPutHtml(list, reinterpret_cast<const BYTE*>(placements[1]), UINT(strlen(placements[1])), KitPlaceInsertAtStart);
  KitPutHtml(list, reinterpret_cast<const BYTE*>(placements[2]), UINT(strlen(placements[2])), KitPlaceAppend);
  const char before[] = "<i id=\"before\"></i>", after[] = "<i id=\"after\"></i>";
  KitPutHtml(list, reinterpret_cast<const BYTE*>(before), sizeof before - 1, KitPlaceBefore);
  KitPutHtml(list, reinterpret_cast<const BYTE*>(after), sizeof after - 1, KitPlaceAfter);
  // A zero length is refused with KitBadArgument, and the order below shows that no second "a" was
  // appended.
  EXPECT_EQ(KitBadArgument, KitPutHtml(list, reinterpret_cast<const BYTE*>(after), 0, KitPlaceAppend));

  std::vector<std::wstring> order;
  KitElement root = nullptr;
  KitRootElement(w.window, &root);
  // The selector list's matches come back in document order, not one selector's matches after the
  // other's: the i elements are interleaved with the list's paragraphs.
  KitSelectByCss(root, "#list > p, i", &CollectIds, &order);
  EXPECT_EQ((std::vector<std::wstring>{L"before", L"i", L"r", L"a", L"after"}), order);

  KitElement found = nullptr;
  // With 0 the search finds the list, the element #a was appended into. With 1 the same search
  // finds nothing, and found is overwritten with nullptr.
  KitNearestMatchingAncestor(w.Find("#a"), ".remove-list", 0, &found);
  EXPECT_EQ(list, found);
  KitNearestMatchingAncestor(w.Find("#a"), ".remove-list", 1, &found);
  EXPECT_EQ(nullptr, found);

  std::wstring text;
  KitTextToReceiver(w.Find("#t"), &CopyText, &text);
  // The span holds "  text  ", and the expected result keeps the leading spaces but drops the
  // trailing ones.
  EXPECT_EQ(L"  text", text);

  // A string put into a paragraph becomes its text.
  KitValue value;
  KitValueZero(&value);
  // 24 is the length of "Searching in registry...": nine letters, a space, two, a space, eight and
  // three dots.
  KitValueWriteString(&value, L"Searching in registry...", 24, 0);
  EXPECT_EQ(KitOk, KitPutControlValue(w.Find("#state"), &value));
  KitValueFree(&value);
  KitTextToReceiver(w.Find("#state"), &CopyText, &text);
  EXPECT_EQ(L"Searching in registry...", text);

  // Collapsed by a runtime style: no box; visible again: a box.
  RECT r{};
  // #state follows the list, so its top shows whether the list has a box. While the list is
  // collapsed #state sits higher, and once the list is visible again #state moves down.
  KitPutRuntimeStyle(list, "visibility", L"collapse");
  KitElementRect(w.Find("#state"), &r);
  int collapsedTop = r.top;
  KitPutRuntimeStyle(list, "visibility", L"visible");
  KitElementRect(w.Find("#state"), &r);
  EXPECT_GT(r.top, collapsedTop);

  KitElement point = nullptr;
  RECT listRect{};
  KitElementRect(w.Find("#r"), &listRect);
  // One pixel inside #r's top-left corner hits #r itself, not the list around it.
  KitElementAtPoint(w.window, listRect.left + 1, listRect.top + 1, &point);
  EXPECT_EQ(w.Find("#r"), point);
}

TEST(KitWindow, WindowProcedureLeavesFrameMessagesAndUserDataAlone) {
  KitWindow w;
  // A value the host sets before the load; the kit is expected to leave this slot as it is.
  SetWindowLongPtrW(w.window, GWLP_USERDATA, 1234);
  w.Load(controlsPage);
  w.Click("#ok");
  // Close, hit testing, non-client clicks and min/max sizing stay with the host. handled starts
  // TRUE for each, so only an explicit FALSE passes. WM_GETMINMAXINFO gets a real MINMAXINFO
  // because its lParam points to one.
  const UINT messages[] = {WM_CLOSE, WM_NCHITTEST, WM_NCRBUTTONUP, WM_GETMINMAXINFO};
  for (UINT message : messages) {
    BOOL handled = TRUE;
    MINMAXINFO info{};
    KitWindowProc(w.window, message, 0, message == WM_GETMINMAXINFO ? reinterpret_cast<LPARAM>(&info) : 0, &handled);
    EXPECT_FALSE(handled) << message;
  }
  EXPECT_EQ(1234, GetWindowLongPtrW(w.window, GWLP_USERDATA));
  BOOL handled = TRUE;
  // WM_DESTROY is given to the kit directly. The kit drops the window's state but reports the
  // message unhandled, so a host still passes it on; the window itself stays alive until the
  // destructor.
  KitWindowProc(w.window, WM_DESTROY, 0, 0, &handled);
  EXPECT_FALSE(handled);
  KitElement root = nullptr;
  EXPECT_EQ(KitBadWindow, KitRootElement(w.window, &root));  // its state is gone
}

TEST(KitWindow, TwoWindowsOnTwoThreadsAtOnce) {
  // ready is a handshake counter. Each thread bumps it once after loading (2), the worker bumps it
  // again when done clicking (3), and the main thread bumps it once more to let the worker finish
  // (4). Every waiting loop pumps, so the cross-thread sends below are answered.
  std::atomic<int> ready{0};
  std::atomic<bool> workerOk{false};
  std::atomic<HWND> workerWindow{nullptr};
  std::thread worker([&] {
    KitWindow popup;
    popup.Load(controlsPage);
    // Published before the worker bumps ready. Until then the main thread's handler finds it null
    // and skips the send.
    workerWindow = popup.window;
    ++ready;
    while (ready < 2) KitWindow::Pump();
    // The worker clicks its own window while the main thread clicks its window and sends to this
    // one.
    for (int i = 0; i < 20; ++i) popup.Click("#ok");
    // The main window's thread answers while both threads use the kit.
    workerOk = popup.events.size() == 20;
    ++ready;
    while (ready < 4) KitWindow::Pump();
  });
  KitWindow main;
  main.Load(controlsPage);
  // SendMessageTimeoutW waits up to 5000 ms for the worker thread to take the message, which that
  // thread does only while it pumps, in its wait loops and in each Click.
  main.onControl = [&](KitElement, UINT) {
    // A message to the other thread's window from inside an event.
    if (workerWindow) SendMessageTimeoutW(workerWindow, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
  };
  ++ready;
  for (int i = 0; i < 20; ++i) main.Click("#ok");
  while (ready < 3) KitWindow::Pump();
  ++ready;
  // Joined only after ready reaches 4, which releases the worker's last loop; its KitWindow is
  // then destroyed on its own thread.
  worker.join();
  EXPECT_TRUE(workerOk);
  EXPECT_EQ(20u, main.events.size());
}

// Stopping the kit while a window shows a page leaves that window working (its elements answer,
// its clicks arrive, it paints) until it goes, and the kit starts again for a new window.
TEST(KitWindow, StopAfterStartIsHarmless) {
  // Expects exactly one event, so it runs only on a freshly loaded window.
  auto works = [](KitWindow& w, const char* when) {
    w.Click("#ok");
    ASSERT_EQ(1u, w.events.size()) << when;
    EXPECT_EQ(L"ok", w.events[0].id) << when;
    EXPECT_EQ(KitOk, KitChangeStateBits(w.Find("#chk"), KitStateChecked, 0, TRUE)) << when;
    UINT state = 0;
    KitStateBits(w.Find("#chk"), &state);
    EXPECT_TRUE(state & KitStateChecked) << when;
    RECT ok = w.Rect("#ok");
    EXPECT_EQ(RGB(0x88, 0x88, 0x88), w.Pixel(ok.left, (ok.top + ok.bottom) / 2)) << when << ": the button's border";
  };
  // KitStartStop with TRUE starts the kit and with FALSE stops it; every call here is expected to
  // return TRUE.
  EXPECT_TRUE(KitStartStop(GetModuleHandleW(nullptr), TRUE));
  {
    KitWindow w;
    w.Load(controlsPage);
    // Stopped while w shows a page; works then checks that its events, state changes and painting
    // go on.
    EXPECT_TRUE(KitStartStop(GetModuleHandleW(nullptr), FALSE));
    works(w, "after the stop");
  }  // the window goes while the kit is stopped
  // A start after the stop; a window built after it must behave the same.
  EXPECT_TRUE(KitStartStop(GetModuleHandleW(nullptr), TRUE));
  KitWindow again;
  again.Load(controlsPage);
  works(again, "after a new start");
}

TEST(KitValues, StringsMapsAndCopies) {
  // Every value is zeroed before first use and freed at the end.
  KitValue map, key, item, copy;
  KitValueZero(&map);
  KitValueZero(&key);
  KitValueZero(&item);
  KitValueZero(&copy);
  KitValueWriteString(&key, L"locale", 6, 0);
  KitValueWriteString(&item, L"ja", 2, 0);
  EXPECT_EQ(KitOk, KitValueMapPut(&map, &key, &item));
  // The same key twice: the second put replaces the item, so the count stays at 1.
  EXPECT_EQ(KitOk, KitValueMapPut(&map, &key, &item));  // replaces
  UINT count = 0;
  KitValueMapCount(&map, &count);
  EXPECT_EQ(1u, count);
  EXPECT_EQ(KitTypeMap, map.type);
  // The map is freed right after being assigned to copy, and copy's entry is still read below.
  KitValueAssign(&copy, &map);
  KitValueFree(&map);
  const KitValue *k = nullptr, *v = nullptr;
  ASSERT_EQ(KitOk, KitValueMapEntry(&copy, 0, &k, &v));
  const wchar_t* chars = nullptr;
  UINT n = 0;
  // The string comes back as characters plus a count, with no terminator, so n bounds it.
  KitValueStringData(v, &chars, &n);
  EXPECT_EQ(std::wstring(L"ja"), std::wstring(chars, n));
  KitValueFree(&copy);
  KitValueFree(&key);
  KitValueFree(&item);
  // A freed value has type 0.
  EXPECT_EQ(0u, copy.type);
}

TEST(KitWindow, WindowMayGoDuringItsOwnEventOrWithItsPopupOpen) {
  {
    KitWindow w;
    w.Load(controlsPage);
    // The handler destroys the window from inside the click. Click's pump runs on with the window
    // gone, and the event recorded before the handler ran is still there.
    w.onControl = [&](KitElement, UINT) { DestroyWindow(w.window); };
    w.Click("#ok");
    EXPECT_FALSE(IsWindow(w.window));
    ASSERT_EQ(1u, w.events.size());
  }
  {
    KitWindow w;
    w.Load(controlsPage);
    w.Click("#product");
    HWND popup = FindWindowW(L"VexloKit.Popup", nullptr);
    ASSERT_NE(nullptr, popup);
    // Destroying the owner while the list is open closes the list too.
    DestroyWindow(w.window);
    KitWindow::Pump();
    EXPECT_FALSE(IsWindow(popup));
  }
}

TEST(KitWindow, HoverRepaintsOnlyTheElementAndShowsItsState) {
  KitWindow w;
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; }"
         "button { position: absolute; left: 100px; top: 50px; width: 60px; height: 20px; border: 1px solid #ababab;"
         " background-color: #ffffff; } button:hover { background-color: #ffe7b1; } button:disabled { border-color: #d5d5d5; }"
         "</style></head><body><button id=\"b\"></button></body></html>");
  // Any pending paint is cleared first, so the update region afterwards comes only from the hover
  // change.
  ValidateRect(w.window, nullptr);
  PostMessageW(w.window, WM_MOUSEMOVE, 0, MAKELPARAM(120, 60));
  MSG msg;
  while (PeekMessageW(&msg, w.window, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) DispatchMessageW(&msg);
  RECT dirty{};
  ASSERT_TRUE(GetUpdateRect(w.window, &dirty, FALSE));
  // The button starts at 100,50, so the region may reach only slightly outside its box on the top
  // and left.
  EXPECT_GE(dirty.left, 95);
  EXPECT_GE(dirty.top, 45);
  EXPECT_LE(dirty.right, 180);  // 60 px, the default padding and the border
  EXPECT_LE(dirty.bottom, 80);
  EXPECT_EQ(RGB(0xFF, 0xE7, 0xB1), w.Pixel(120, 60));
  // Sent directly. Leaving clears the hover, so the inside turns back to white.
  SendMessageW(w.window, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(RGB(0xFF, 0xFF, 0xFF), w.Pixel(120, 60));
  // x 100 is the button's left edge, its #ababab border.
  EXPECT_EQ(RGB(0xAB, 0xAB, 0xAB), w.Pixel(100, 60));
  KitChangeStateBits(w.Find("#b"), KitStateDisabled, 0, TRUE);
  // Disabling repaints the border in its disabled colour.
  EXPECT_EQ(RGB(0xD5, 0xD5, 0xD5), w.Pixel(100, 60));
}

TEST(KitWindow, TextUsesTheFontSuppliedByFontFace) {
  // The font file is read whole from a fixed path and served as /fonts/face.ttf. On a machine
  // without it the test is skipped.
  HANDLE file = CreateFileW(L"Z:\\usr\\share\\fonts\\truetype\\liberation2\\LiberationMono-Regular.ttf", GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no monospace font file on this machine";
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, &bytes[0], DWORD(bytes.size()), &read, nullptr);
  CloseHandle(file);
  KitWindow w;
  w.files[L"/fonts/face.ttf"] = bytes;
  w.Load("<html><head><style>@font-face { font-family: 'Kit Test Face'; src: url(fonts/face.ttf); }"
         "body { margin: 0; } .mono { font: 20px 'Kit Test Face'; } .prop { font: 20px Tahoma; }</style></head>"
         "<body><p><span class=\"mono\" id=\"mi\">iiiiiiii</span></p><p><span class=\"mono\" id=\"mm\">MMMMMMMM</span></p>"
         "<p><span class=\"prop\" id=\"pi\">iiiiiiii</span></p><p><span class=\"prop\" id=\"pm\">MMMMMMMM</span></p></body></html>");
  auto width = [&](const char* selector) {
    RECT r{};
    EXPECT_EQ(KitOk, KitElementRect(w.Find(selector), &r));
    return r.right - r.left;
  };
  EXPECT_NEAR(width("#mi"), width("#mm"), 1);  // every glyph of the supplied face is as wide
  EXPECT_GT(width("#pm"), width("#pi") + 20);   // unlike a proportional face
}

TEST(KitWindow, ListScrollsByWheelAndBySliderDrag) {
  KitWindow w;
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "<p class=\"path\">C:\\\\Vexlo\\\\file" + std::to_string(i) + ".dll</p>";
  w.Load("<html><head><style>body { margin: 0; } .list { width: 200px; height: 100px; overflow-y: auto;"
         " vertical-scrollbar: bar; } p { margin: 0; line-height: 20px; }"
         "@set bar { .base { width: 10px; } .slider { min-height: 17px; background-color: #888888; } }"
         "</style></head><body><div class=\"list\">" + lines + "</div></body></html>");
  // Fifty paragraphs of 20 px line height give content 1000 in a 100 px view.
  KitElement list = w.Find(".list");
  int position = -1, view = 0, content = 0;
  KitScrollInfo(list, &position, &view, &content);
  EXPECT_EQ(0, position);
  EXPECT_EQ(100, view);
  EXPECT_EQ(1000, content);
  POINT screen{50, 50};
  ClientToScreen(w.window, &screen);
  // The wheel point, client 50,50 over the list, is converted to screen coordinates, as
  // WM_MOUSEWHEEL takes them.
  PostMessageW(w.window, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
  w.Pump();
  KitScrollInfo(list, &position, nullptr, nullptr);
  EXPECT_GT(position, 0);
  // The slider's top is position scaled by track over content, 100 to 1000, so position 48 would
  // put it at 4. The probe 2 px below that, at x 195 in the 10 px bar, must have the slider's
  // colour.
  EXPECT_EQ(RGB(0x88, 0x88, 0x88), w.Pixel(195, position * 100 / 1000 + 2));  // the slider follows

  // Dragging the slider to the bottom of its track scrolls to the end.
  int sliderTop = position * 100 / 1000;
  // Press 3 px into the slider, drag far below the track to y 300 and release there. The position
  // is clamped at content less view, 1000 - 100 = 900.
  PostMessageW(w.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(195, sliderTop + 3));
  PostMessageW(w.window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(195, 300));
  PostMessageW(w.window, WM_LBUTTONUP, 0, MAKELPARAM(195, 300));
  w.Pump();
  KitScrollInfo(list, &position, nullptr, nullptr);
  EXPECT_EQ(900, position);
  // Asking for -5 is clamped to 0.
  EXPECT_EQ(KitOk, KitScrollTo(list, -5, TRUE));
  KitScrollInfo(list, &position, nullptr, nullptr);
  EXPECT_EQ(0, position);
}

// Inline elements have boxes: margins space them, padding and borders widen them, backgrounds and
// borders are drawn behind their text, a box broken over two lines has a piece on each, and a point
// in the padding hits the element.
TEST(KitWindow, InlineBoxesTakeMarginsPaddingBordersAndBackgrounds) {
  KitWindow w;
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; font: 14px Arial; }"
         "p { margin: 0; position: absolute; left: 10px; top: 10px; line-height: 24px; white-space: nowrap; }"
         "span { margin-right: 4px; }"
         ".a { margin-right: 20px; padding: 0 6px; background-color: #00ff00; }"
         ".b { padding-left: 6px; border-left: 3px solid #0000ff; background-color: #ff0000; }"
         ".wrap { position: absolute; left: 10px; top: 100px; width: 60px; line-height: 20px; }"
         ".w { background-color: #00ff00; padding: 0 5px; }"
         "</style></head><body><p><span class=\"a\" id=\"a\">ab</span><span class=\"b\" id=\"b\">cd</span>"
         "<span id=\"c\">found:</span><span id=\"d\">code:</span></p>"
         "<div class=\"wrap\"><span class=\"w\" id=\"w\">one two three four</span></div></body></html>");
  RECT a = w.Rect("#a"), b = w.Rect("#b"), c = w.Rect("#c"), d = w.Rect("#d");
  EXPECT_EQ(10, a.left);
  EXPECT_EQ(20, b.left - a.right);  // the margin between them
  EXPECT_EQ(4, d.left - c.right);   // as the page's rule spaces a product row
  struct Probe {
    int x, y;
    COLORREF color;
    const char* what;
  };
  int middle = (a.top + a.bottom) / 2;
  const Probe probes[] = {
      {a.left + 2, middle, RGB(0, 255, 0), "left padding of .a"},
      {a.right - 2, middle, RGB(0, 255, 0), "right padding of .a"},
      {a.right + 10, middle, RGB(255, 255, 255), "margin after .a"},
      {b.left + 1, middle, RGB(0, 0, 255), "left border of .b"},
      {b.left + 5, middle, RGB(255, 0, 0), "left padding of .b"},
      {a.left + 2, a.top - 2, RGB(255, 255, 255), "above the box"},
  };
  for (const Probe& p : probes) EXPECT_EQ(p.color, w.Pixel(p.x, p.y)) << p.what << " at " << p.x << "," << p.y;

  KitElement hit = nullptr;
  EXPECT_EQ(KitOk, KitElementAtPoint(w.window, b.left + 5, middle, &hit));
  EXPECT_EQ(w.Find("#b"), hit);

  // Broken over lines: padding only where the box begins and ends.
  RECT wrapped = w.Rect("#w");
  EXPECT_GE(wrapped.bottom - wrapped.top, 40);
  EXPECT_EQ(RGB(0, 255, 0), w.Pixel(wrapped.left + 2, wrapped.top + 10));
}

// A scroll step moves the pixels already on screen and draws the strip that comes into view: what
// the window shows afterwards is the list at its new position, line by line.
TEST(KitWindow, ScrollStepsShowTheListAtItsNewPosition) {
  KitWindow w;
  std::string lines;
  // Forty 20 px paragraphs cycle through five colours, so the colour at list y is fixed by
  // (position + y) / 20 modulo 5.
  const char* colours[] = {"ff0000", "00ff00", "0000ff", "ffff00", "00ffff"};
  for (int i = 0; i < 40; ++i) lines += "<p style=\"background-color: #" + std::string(colours[i % 5]) + "\"></p>";
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; } .list { width: 200px; height: 100px;"
         " overflow-y: auto; } p { margin: 0; height: 20px; }</style></head><body><div class=\"list\">" + lines +
         "</div></body></html>");
  KitElement list = w.Find(".list");
  // Example: at position 48 a sample at y 5 falls in row 53 / 20 = 2, the third colour, blue.
  auto expected = [&](int position, int y) {
    static const COLORREF rgb[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0), RGB(0, 255, 255)};
    return rgb[((position + y) / 20) % 5];
  };
  POINT screen{50, 50};
  ClientToScreen(w.window, &screen);
  for (int step = 0; step < 6; ++step) {
    // Down, down, up, twice over, so scrolling in both directions moves pixels and draws the strip
    // that comes into view.
    int delta = step % 3 == 2 ? WHEEL_DELTA : -WHEEL_DELTA;  // down twice, up once
    PostMessageW(w.window, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(screen.x, screen.y));
    w.Pump();
    int position = 0;
    KitScrollInfo(list, &position, nullptr, nullptr);
    // Read from the window DC, not printed, so the check covers what the scroll left on screen.
    const WinCommon::WindowDc dc(w.window);
    // Samples every 10 px from 5 to 95 cover every line of the 100 px list.
    for (int y = 5; y < 100; y += 10)
      EXPECT_EQ(expected(position, y), GetPixel(dc.get(), 100, y)) << "step " << step << " position " << position << " y " << y;
  }
}

// A new DPI (WM_DPICHANGED) gives every length, font and image of the page its size at that DPI;
// an image is resampled smoothly, so the edge between two pixels blends.
TEST(KitWindow, NewDpiScalesLengthsTextAndImagesSmoothly) {
  // A 2 x 1 bitmap: red, then blue.
  const BYTE twoPixels[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,           // file header
                            40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,  // info header
                            8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 255, 255, 0, 0, 0, 0};                                   // one row, padded
  KitWindow w;
  w.files[L"/edge.bmp"] = std::string(reinterpret_cast<const char*>(twoPixels), sizeof twoPixels);
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; font: 16px Arial; }"
         ".box { position: absolute; left: 0; top: 0; width: 100px; height: 20px; border: 2px solid #000000; }"
         "img { position: absolute; left: 200px; top: 100px; } p { position: absolute; left: 0; top: 150px; margin: 0; }"
         "</style></head><body><div class=\"box\"></div><img src=\"edge.bmp\"/><p><span id=\"t\">Text</span></p>"
         "</body></html>");
  RECT box96 = w.Rect(".box"), image96 = w.Rect("img"), text96 = w.Rect("#t");
  EXPECT_EQ(104, box96.right - box96.left);
  // At 96 DPI the box is 100 px plus two 2 px borders, and the two-pixel image is two pixels wide.
  EXPECT_EQ(2, image96.right - image96.left);

  RECT suggested{0, 0, 600, 450};
  // WM_DPICHANGED carries the new x and y DPI in wParam and a suggested window rect in lParam; 144
  // over 96 is 1.5.
  SendMessageW(w.window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  KitCommitAndPaint(w.window);
  w.Pump();
  RECT box = w.Rect(".box"), image = w.Rect("img"), text = w.Rect("#t");
  EXPECT_EQ(156, box.right - box.left);  // 100 px and two borders of 2 px, each times 1.5
  EXPECT_EQ(300, image.left);            // 200 px times 1.5
  // 2 px times 1.5.
  EXPECT_EQ(3, image.right - image.left);
  EXPECT_NEAR(1.5, double(text.bottom - text.top) / (text96.bottom - text96.top), 0.2);
  EXPECT_NEAR(1.5, double(text.right - text.left) / (text96.right - text96.left), 0.2);
  // The image's top is 100 × 1.5 = 150, and it spans x 300 to 303. Column 301 straddles the point
  // where the red and blue source pixels meet, so smooth resampling gives it red and blue each
  // above 20.
  COLORREF middle = w.Pixel(301, 150);
  EXPECT_GT(GetRValue(middle), 20) << "blended edge";
  EXPECT_GT(GetBValue(middle), 20) << "blended edge";
  // The 2 px border became 3 px, so pixels 1 and 2 both lie inside it.
  EXPECT_EQ(RGB(0, 0, 0), w.Pixel(1, 1));  // the border, two pixels wider: still there
  EXPECT_EQ(RGB(0, 0, 0), w.Pixel(2, 2));
}

// The window framework measures a page after its first paint (KitMinContentWidth and
// KitMinContentHeight size the window): the inline boxes painted before keep their backgrounds,
// their rectangles and their hit areas, also when a change beside them lays the page out again.
TEST(KitWindow, MeasuringThePageKeepsItsInlineBoxes) {
  KitWindow w;
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; font: 14px Arial; }"
         "p { margin: 0; line-height: 24px; } .mark { background-color: #00ff00; padding: 0 6px; }"
         ".fit { position: absolute; left: 0; top: 100px; }"
         "</style></head><body><p>one <span class=\"mark\" id=\"top\">two</span> three</p>"
         "<div class=\"fit\"><p><span class=\"mark\" id=\"fitted\">four</span> five</p></div>"
         "<p id=\"other\">six</p></body></html>");
  // Two marked spans: one inline in flowing text, one inside an absolutely positioned box.
  const char* const marks[] = {"#top", "#fitted"};
  std::map<std::string, RECT> before;
  // Rectangles recorded after the first paint. Every later check wants the same rectangles, green
  // 2 px inside each, and the span found at that point.
  for (const char* mark : marks) before[mark] = w.Rect(mark);

  auto expectMarksWhole = [&](const char* when) {
    for (const char* mark : marks) {
      RECT r = w.Rect(mark);
      EXPECT_TRUE(EqualRect(&before[mark], &r) && !IsRectEmpty(&r)) << mark << " " << when;
      EXPECT_EQ(RGB(0, 255, 0), w.Pixel(r.left + 2, (r.top + r.bottom) / 2)) << mark << " " << when;
      KitElement hit = nullptr;
      EXPECT_EQ(KitOk, KitElementAtPoint(w.window, r.left + 2, (r.top + r.bottom) / 2, &hit));
      EXPECT_EQ(w.Find(mark), hit) << mark << " " << when;
    }
  };
  expectMarksWhole("painted");
  // Min content width, then the height at that width; both must be positive and must leave the
  // marks unchanged.
  int width = KitMinContentWidth(w.window);
  EXPECT_GT(width, 0);
  EXPECT_GT(KitMinContentHeight(w.window, width), 0);
  expectMarksWhole("after measuring");

  const wchar_t more[] = L"six seven";
  // Text replaced in a paragraph beside the marks, then committed and painted, so the page is laid
  // out again.
  EXPECT_EQ(KitOk, KitReplaceText(w.Find("#other"), more, UINT(wcslen(more))));
  KitCommitAndPaint(w.window);
  w.Pump();
  expectMarksWhole("after a change beside them");
}

// A row lays an inline element out as a block: its background, its text and its hit area are all
// at its box, after the box before it in the row.
TEST(KitWindow, InlineElementInARowIsPaintedAndHitAtItsBox) {
  KitWindow w;
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; font: 14px Arial; }"
         ".row { flow: horizontal; width: 300px; height: 30px; } .gap { width: 32px; height: 30px; }"
         "span { background-color: #00ff00; color: #000000; padding: 0 4px; }"
         "</style></head><body><div class=\"row\"><div class=\"gap\"></div><span id=\"s\">WWWW</span></div>"
         "</body></html>");
  RECT r = w.Rect("#s");
  EXPECT_EQ(32, r.left);
  ASSERT_GT(r.right - r.left, 20);
  ASSERT_GT(r.bottom - r.top, 8);
  int middle = (r.top + r.bottom) / 2;
  EXPECT_EQ(RGB(0, 255, 0), w.Pixel(r.left + 1, middle));  // the padding
  // Printed once into one bitmap, so every pixel of the box and of the strip before it can be
  // scanned without printing again.
  const WinCommon::WindowDc screen(w.window);
  const WinCommon::UniqueCompatibleDc painted(CreateCompatibleDC(screen.get()));
  const WinCommon::UniqueGdiObject bitmap(CreateCompatibleBitmap(screen.get(), 400, 300));
  const WinCommon::SelectedObject selected(painted.get(), bitmap.get());
  SendMessageW(w.window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(painted.get()), PRF_CLIENT);
  int textPixels = 0, strayPixels = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    // The span's background has green 255, so any pixel inside the box with green under 128 counts
    // as text.
    for (int x = r.left; x < r.right; ++x) textPixels += GetGValue(GetPixel(painted.get(), x, y)) < 128;  // dark: the text
    // Left of the box in the same rows there should be only body white; text drawn at the row's
    // start would count here.
    for (int x = 0; x < r.left; ++x) strayPixels += GetPixel(painted.get(), x, y) != RGB(255, 255, 255);
  }
  EXPECT_GT(textPixels, 0) << "the text is drawn in its box";
  EXPECT_EQ(0, strayPixels) << "nothing is drawn before the box";
  KitElement hit = nullptr;
  EXPECT_EQ(KitOk, KitElementAtPoint(w.window, (r.left + r.right) / 2, middle, &hit));
  EXPECT_EQ(w.Find("#s"), hit);
  // x 10 lies in the gap, so the point must hit something other than the span.
  EXPECT_EQ(KitOk, KitElementAtPoint(w.window, 10, middle, &hit));
  EXPECT_NE(w.Find("#s"), hit);
}

// A negative margin pulls a box up over the ones before it, whether the margin beside it is zero
// or negative too: it is painted there on a full paint and on a paint of a strip across it alone,
// and a point there finds it (the box painted last is on top).
TEST(KitWindow, BoxPulledUpByANegativeMarginIsPaintedAndHitThere) {
  struct Case {
    const char* marginAbove;  // of the box before it
    const char* what;
  };
  // #c's margin-top of -40 combines with #b's margin-bottom. With 0 the result is -40; with -40,
  // both are negative and the most negative wins, again -40. Either way #c starts at 40 - 40 = 0,
  // over #a.
  const Case cases[] = {{"0", "beside a zero margin"}, {"-40px", "beside a negative margin"}};
  for (const Case& c : cases) {
    KitWindow w;
    w.Load(std::string("<html><head><style>body { margin: 0; background-color: #ffffff; }"
                       "div { width: 100px; height: 20px; margin: 0; } #a { background-color: #ff0000; }"
                       "#b { background-color: #00ff00; margin-bottom: ") +
           c.marginAbove +
           "; } #c { background-color: #0000ff; margin-top: -40px; }"
           "</style></head><body><div id=\"a\"></div><div id=\"b\"></div><div id=\"c\"></div></body></html>");
    RECT r = w.Rect("#c");
    EXPECT_EQ(0, r.top) << c.what;
    EXPECT_EQ(RGB(0, 0, 255), w.Pixel(50, 5)) << c.what << ": full paint";

    // A 4 px strip through #c; repainting only that strip must still draw #c over #a.
    RECT strip{0, 4, 400, 8};
    InvalidateRect(w.window, &strip, FALSE);
    UpdateWindow(w.window);
    {
      const WinCommon::WindowDc dc(w.window);
      EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc.get(), 50, 5)) << c.what << ": strip paint";
    }
    KitElement hit = nullptr;
    EXPECT_EQ(KitOk, KitElementAtPoint(w.window, 50, 5, &hit));
    EXPECT_EQ(w.Find("#c"), hit) << c.what;
    // y 30 is inside #b, which spans 20 to 40, and #c, ending at 20, does not cover it.
    EXPECT_EQ(KitOk, KitElementAtPoint(w.window, 50, 30, &hit));
    EXPECT_EQ(w.Find("#b"), hit) << c.what;
  }
}

namespace {

// A 24-bit BMP of the given size, each pixel's colour from colourAt(x, y).
std::string Bitmap(int width, int height, const std::function<COLORREF(int, int)>& colourAt) {
  // Each BMP row is padded to a multiple of four bytes: width 8 gives 24 bytes, and width 2 gives
  // 6 rounded up to 8.
  const int row = (width * 3 + 3) / 4 * 4;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  // 0x4D42 is "BM" stored little-endian.
  file.bfType = 0x4D42;
  // Pixels follow right after the two headers, since 24-bit pixels need no palette.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + row * height;
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  // With a positive height rows are stored bottom-up, so the loop writes y = height - 1 first, and
  // colourAt's y 0 is the image's top row.
  for (int y = height - 1; y >= 0; --y) {
    std::string line(row, '\0');
    for (int x = 0; x < width; ++x) {
      COLORREF c = colourAt(x, y);
      // BMP pixels are stored in blue, green, red order.
      line[x * 3] = char(GetBValue(c));
      line[x * 3 + 1] = char(GetGValue(c));
      line[x * 3 + 2] = char(GetRValue(c));
    }
    bytes += line;
  }
  return bytes;
}

}  // namespace

// A repeated background on a box much wider than the window: a small repaint draws the tiles that
// meet it, through one DC, and they are where a full paint puts them.
TEST(KitWindow, TiledBackgroundRepaintsOnlyTheTilesThatMeetTheRepaintedStrip) {
  static const COLORREF quarters[] = {RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 255, 0), RGB(255, 255, 0)};
  // (y >= 4) * 2 + (x >= 4) picks the quarter: top-left red, top-right blue, bottom-left green,
  // bottom-right yellow.
  auto quarter = [](int x, int y) { return quarters[(y >= 4) * 2 + (x >= 4)]; };  // of an 8 x 8 tile
  KitWindow w;
  w.files[L"/tile.bmp"] = Bitmap(8, 8, quarter);
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; }"
         "#tiles { position: absolute; left: 0; top: 0; width: 1600px; height: 200px; background-image: url(tile.bmp);"
         " background-repeat: repeat; background-position: 3px 5px; }</style></head><body><div id=\"tiles\"></div>"
         "</body></html>");
  // background-position 3px 5px shifts the grid. Adding 8 before the second modulo keeps negative
  // offsets in range: x 0 gives (-3 % 8 + 8) % 8 = 5, the right half of a tile.
  auto expected = [&](int x, int y) { return quarter(((x - 3) % 8 + 8) % 8, ((y - 5) % 8 + 8) % 8); };

  // The window's pixels blackened, then a 10 x 10 strip repainted.
  const WinCommon::WindowDc dc(w.window);
  RECT client{};
  GetClientRect(w.window, &client);
  // Blackening first means any pixel the strip paint does not touch stays black, which the checks
  // outside the strip rely on.
  FillRect(dc.get(), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  const RECT strip{100, 37, 110, 47};
  // The counters run across tests, so only the differences from the values read now count.
  kit::ImageDrawCounts& counts = kit::ImageDraws();
  const long dcs = counts.dcs, draws = counts.draws;
  InvalidateRect(w.window, &strip, FALSE);
  UpdateWindow(w.window);
  // One DC for the whole strip paint, not one per tile.
  EXPECT_EQ(1, counts.dcs - dcs);
  EXPECT_LE(counts.draws - draws, 9);  // 10 pixels meet at most 3 tiles of 8 each way
  EXPECT_GT(counts.draws - draws, 0);
  // Every pixel of the repainted strip must sit where the shifted grid puts it.
  for (int y = strip.top; y < strip.bottom; ++y)
    for (int x = strip.left; x < strip.right; ++x)
      ASSERT_EQ(expected(x, y), GetPixel(dc.get(), x, y)) << x << "," << y;
  EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc.get(), strip.left - 1, strip.top));  // nothing else was painted
  EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc.get(), strip.right, strip.bottom));

  // A full paint: the same grid, and still only the tiles in view (the box is four windows wide).
  const long fullDraws = counts.draws;
  InvalidateRect(w.window, nullptr, FALSE);
  UpdateWindow(w.window);
  // At most 51 by 26 tiles for a 400 by 200 view, although the box is 1600 px wide.
  EXPECT_LE(counts.draws - fullDraws, (400 / 8 + 1) * (200 / 8 + 1));
  for (POINT p : {POINT{0, 0}, POINT{7, 12}, POINT{399, 199}, POINT{250, 100}})
    EXPECT_EQ(expected(p.x, p.y), GetPixel(dc.get(), p.x, p.y)) << p.x << "," << p.y;
  // Row 200 lies just below the 200 px box, so it shows the white body.
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc.get(), 10, 200));
}

// What the kit draws and scrolls by itself takes the document's DPI: the check box and its mark,
// the drop-down arrow, the focus rectangle's inset and the wheel's step.
TEST(KitWindow, CheckMarksArrowsFocusAndWheelStepScaleWithTheDpi) {
  struct Case {
    // The expected size of each drawn part at each DPI; the 144 values are about 1.5 times the 96
    // ones.
    int dpi, box, markWidth, markHeight, arrowWidth, arrowHeight, inset, wheelStep;
  } cases[] = {
      {96, 13, 8, 7, 7, 4, 2, 48},
      {144, 20, 12, 10, 11, 6, 3, 72},
  };
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "<p></p>";
  for (const Case& c : cases) {
    KitWindow w;
    w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; font: 12px Arial; }"
           "#chk { position: absolute; left: 10px; top: 10px; width: 40px; height: 20px; }"
           "#sel { position: absolute; left: 10px; top: 50px; width: 100px; height: 20px; color: #000000; }"
           "#btn { position: absolute; left: 10px; top: 100px; width: 60px; height: 20px; border: none; padding: 0;"
           " background-color: #ffffff; }"
           ".list { position: absolute; left: 150px; top: 10px; width: 100px; height: 100px; overflow-y: auto; }"
           ".list p { margin: 0; height: 20px; }</style></head><body>"
           "<button id=\"chk\" type=\"checkbox\"></button>"
           "<select id=\"sel\" type=\"select-dropdown\"><option value=\"1\"></option></select>"
           "<button id=\"btn\"></button><div class=\"list\">" + lines + "</div></body></html>");
    // Only the 144 case sends WM_DPICHANGED; the 96 case is measured as loaded.
    if (c.dpi != 96) {
      RECT suggested{0, 0, 600, 450};
      SendMessageW(w.window, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi), reinterpret_cast<LPARAM>(&suggested));
    }
    // Checked so that the mark is drawn.
    KitChangeStateBits(w.Find("#chk"), KitStateChecked, 0, TRUE);
    SetFocus(w.window);
    w.Key(VK_TAB);  // #chk
    w.Key(VK_TAB);  // #sel
    w.Key(VK_TAB);  // #btn, its focus shown
    KitCommitAndPaint(w.window);
    w.Pump();
    const WinCommon::WindowDc screen(w.window);
    const WinCommon::UniqueCompatibleDc memory(CreateCompatibleDC(screen.get()));
    const WinCommon::UniqueGdiObject bitmap(CreateCompatibleBitmap(screen.get(), 400, 300));
    const WinCommon::SelectedObject selected(memory.get(), bitmap.get());
    SendMessageW(w.window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory.get()), PRF_CLIENT);
    // The bounds of the pixels in r that match, as printed (or on screen).
    auto bounds = [&](const RECT& r, const std::function<bool(COLORREF)>& match, HDC from = nullptr) {
      RECT found{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
          if (match(GetPixel(from ? from : memory.get(), x, y))) found = {std::min<LONG>(found.left, x), std::min<LONG>(found.top, y),
                                                            std::max<LONG>(found.right, x + 1), std::max<LONG>(found.bottom, y + 1)};
      return found;
    };
    RECT chk = w.Rect("#chk");
    // The box frame is the pixels of exactly 0x707070 inside #chk, and the mark is those of
    // 0x202020.
    RECT frame = bounds(chk, [](COLORREF p) { return p == RGB(0x70, 0x70, 0x70); });
    EXPECT_EQ(c.box, frame.right - frame.left) << c.dpi;
    EXPECT_EQ(c.box, frame.bottom - frame.top) << c.dpi;
    RECT mark = bounds(chk, [](COLORREF p) { return p == RGB(0x20, 0x20, 0x20); });
    EXPECT_EQ(c.markWidth, mark.right - mark.left) << c.dpi;
    EXPECT_EQ(c.markHeight, mark.bottom - mark.top) << c.dpi;

    RECT sel = w.Rect("#sel");
    // The arrow is looked for in the select's rightmost 20 px, scaled by the DPI and inset one
    // pixel: MulDiv(20, 144, 96) is 30.
    RECT button{sel.right - MulDiv(20, c.dpi, 96), sel.top + 1, sel.right - 1, sel.bottom - 1};
    // Any pixel with all three channels under 0x40 counts as arrow.
    RECT arrow = bounds(button, [](COLORREF p) { return GetRValue(p) < 0x40 && GetGValue(p) < 0x40 && GetBValue(p) < 0x40; });
    EXPECT_EQ(c.arrowWidth, arrow.right - arrow.left) << c.dpi;
    EXPECT_EQ(c.arrowHeight, arrow.bottom - arrow.top) << c.dpi;

    // The focus rectangle is drawn over the window's own paint.
    InvalidateRect(w.window, nullptr, FALSE);
    UpdateWindow(w.window);
    RECT btn = w.Rect("#btn");
    // Read from the screen DC. The button has no border and a white background, so its first
    // non-white pixels are the focus rectangle.
    RECT focus = bounds(btn, [](COLORREF p) { return p != RGB(255, 255, 255); }, screen.get());
    EXPECT_EQ(c.inset, focus.left - btn.left) << c.dpi;
    EXPECT_EQ(c.inset, focus.top - btn.top) << c.dpi;

    POINT over = w.Centre(".list");
    ClientToScreen(w.window, &over);
    PostMessageW(w.window, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    w.Pump();
    int position = 0;
    KitScrollInfo(w.Find(".list"), &position, nullptr, nullptr);
    // 48 at 96 DPI and 72 at 144, one and a half times as far.
    EXPECT_EQ(c.wheelStep, position) << c.dpi;
  }
}

// A paint whose layout fails, here because the handler of the notification it sends for a new
// control throws, ends, and the host is told once after it; the next paint, even one asked for a
// corner only, lays the page out again and draws all of it.
TEST(KitWindow, AFailedPaintIsToldOnceAndTheNextPaintDrawsTheWholePage) {
  KitWindow w;
  std::vector<std::string> told;
  int throwsLeft = 1;
  // Records each paint-failed notification's text, and throws once, from the first create-control
  // notification; that throw is the failure under test.
  w.onNotify = [&](NMHDR* header) {
    if (header->code == KitNotifyPaintFailed) told.push_back(reinterpret_cast<KitNmPaintFailed*>(header)->what);
    if (header->code == KitNotifyCreateControl && throwsLeft > 0) {
      --throwsLeft;
      throw std::runtime_error("no window for the control");
    }
  };
  w.Load("<html><head><style>body { margin: 0; background-color: #ffffff; }"
         " #block { width: 100px; height: 40px; background-color: #0000ff; }</style></head><body></body></html>");
  // The widget element makes the kit send the create-control notification. The block comes first,
  // so any full drawing of the page shows it.
  const std::string added = "<div id=\"block\"></div><widget></widget>";
  ASSERT_EQ(KitOk, KitPutHtml(w.Find("body"), reinterpret_cast<const BYTE*>(added.data()), UINT(added.size()),
                              KitPlaceAppend));
  auto blockShown = [&] {
    const WinCommon::WindowDc dc(w.window);
    return GetPixel(dc.get(), 50, 20) == RGB(0, 0, 255);
  };

  InvalidateRect(w.window, nullptr, FALSE);
  // The first paint fails: its one throw is used, the host is told once, and the block is not
  // drawn.
  UpdateWindow(w.window);
  EXPECT_EQ(0, throwsLeft);
  ASSERT_EQ(std::vector<std::string>{"no window for the control"}, told);
  EXPECT_FALSE(blockShown());

  // Only the bottom-right corner is invalidated, yet afterwards the block at the top-left is drawn
  // and x 250 shows the white body. There is still only one report, so the second paint did not
  // fail.
  const RECT corner{390, 290, 400, 300};
  InvalidateRect(w.window, &corner, FALSE);
  UpdateWindow(w.window);
  EXPECT_TRUE(blockShown());
  const WinCommon::WindowDc dc(w.window);
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc.get(), 250, 20));
  EXPECT_EQ(1u, told.size());
}
