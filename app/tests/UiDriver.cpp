/*
 * Drives the tool's HTML windows from inside the test process. It finds elements with jquery::host
 * selectors and the kit, posts mouse input at their centres, reads text, state and child boxes
 * back, and captures the client area as grey levels. Each thread that asks for it gets a 50 ms
 * thread timer that answers popups holding the framework's HTML view from a queue of click
 * scripts; another timer posts a chosen button to plain system dialogs. Both record what they met
 * in process-wide lists under the one seenLock. The timers fire only while the thread dispatches
 * messages, as PumpUntil and the dialogs' modal loops do.
 */
#include "app/tests/UiDriver.h"

#include "app/tests/ToolOnScreen.h"
#include "common/UniqueResource.h"
#include "gui/ElementSet.h"
#include "kit/Kit.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>

namespace UiTest {

// done() is tried before and right after each batch of messages, so a condition met by a
// dispatched message ends the wait without the 20 ms sleep; false comes back only when done() is
// false after the deadline.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        if (::GetTickCount64() > end) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) return true;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

void PumpFor(DWORD milliseconds) {
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    // The extra second keeps PumpUntil's own limit beyond the end time, so it pumps for the whole
    // span and then returns true.
    PumpUntil([end] { return ::GetTickCount64() >= end; }, milliseconds + 1000);
}

namespace {

KitElement First(const ElementSet& set) { return set.elements.empty() ? nullptr : set.elements.front(); }

void CALLBACK ReceiveText(const wchar_t* text, UINT length, LPVOID parameter) {
    // A null text gives an empty string whatever length says.
    static_cast<std::wstring*>(parameter)->assign(text ? text : L"", text ? length : 0);
}

std::wstring ElementText(KitElement element) {
    std::wstring text;
    if (element) KitTextToReceiver(element, &ReceiveText, &text);
    return text;
}

}  // namespace

void Click(HWND window, const char* selector) {
    ElementSet set = jquery::host(window).Select(selector);
    RECT rect{};
    // An element without area is refused as well, since its centre would lie on no element.
    if (!First(set) || KitElementRect(First(set), &rect) != KitOk || rect.right <= rect.left || rect.bottom <= rect.top) {
        throw std::runtime_error(std::string("no element to click: ") + selector);
    }
    // The centre in client coordinates: a box {600, 530, 630, 550} gives (615, 540). The messages
    // are posted, so the click has happened only after the caller pumps.
    const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    ::PostMessageW(window, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(window, WM_LBUTTONUP, 0, at);
}

bool Exists(HWND window, const char* selector) { return First(jquery::host(window).Select(selector)) != nullptr; }

std::wstring TextOf(HWND window, const char* selector) {
    return ElementText(First(jquery::host(window).Select(selector)));
}

bool IsDisabled(HWND window, const char* selector) {
    ElementSet set = jquery::host(window).Select(selector);
    // No match reads as not disabled.
    return !set.elements.empty() && set.HasState(KitStateDisabled);
}

std::vector<ChildInfo> ChildrenOf(HWND window, const char* selector) {
    std::vector<ChildInfo> children;
    ElementSet set = jquery::host(window).Select(selector);
    KitElement parent = First(set);
    UINT count = 0;
    if (!parent || KitChildCount(parent, &count) != KitOk) return children;
    for (UINT i = 0; i < count; ++i) {
        KitElement child = nullptr;
        // A child that cannot be read is skipped, so the result may hold fewer entries than the
        // count.
        if (KitChildElement(parent, i, &child) != KitOk || !child) continue;
        ChildInfo info;
        const char* tag = nullptr;
        if (KitElementTag(child, &tag) == KitOk && tag) info.tag = tag;
        const wchar_t* className = nullptr;
        if (KitAttributeValue(child, "class", &className) == KitOk && className) info.className = className;
        info.text = ElementText(child);
        // Failures here leave the zero count and empty rectangle of ChildInfo.
        KitChildCount(child, &info.childCount);
        KitElementRect(child, &info.rect);
        children.push_back(info);
    }
    return children;
}

RECT RectOf(HWND window, const char* selector) {
    RECT rect{};
    ElementSet set = jquery::host(window).Select(selector);
    if (First(set)) KitElementRect(First(set), &rect);
    return rect;
}

// Painting first makes the capture show the page as it is now.
GreyImage::GreyImage(HWND window) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT client{};
    ::GetClientRect(window, &client);
    width = client.right;
    height = client.bottom;
    if (width <= 0 || height <= 0) return;
    const std::vector<COLORREF> pixels = ToolOnScreen::CopyPixels(window, client);
    levels.resize(pixels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        const COLORREF c = pixels[i];
        // The weights add up to 1000, so white (255, 255, 255) stays 255 and pure red 255 gives
        // 76.
        levels[i] = static_cast<unsigned char>((GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000);
    }
}

int GreyImage::At(int x, int y) const {
    // Nothing captured reads as white, like a point outside the image.
    if (x < 0 || y < 0 || x >= width || y >= height || levels.empty()) return 255;
    return levels[static_cast<size_t>(y) * width + x];
}

int GreyImage::Darkest(const RECT& area) const {
    // An empty area, or one wholly outside the image, answers 255.
    int darkest = 255;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) darkest = std::min(darkest, At(x, y));
    return darkest;
}

void ChooseEdition(HWND window, int productId, const std::function<void()>& sendSelectionChanged) {
    ElementSet set = jquery::host(window).Select("#product");
    if (!First(set)) throw std::runtime_error("no #product");
    KitValueHolder value;
    KitValueWriteInt(value.get(), productId);
    KitPutControlValue(First(set), value.get());
    // Putting the value raises no selection change by itself; the caller's function sends it.
    sendSelectionChanged();
}

// ---- popup answerer ----

namespace {

std::mutex seenLock;
std::vector<SeenPopup> seen;

// Scripts are used in order, one per popup; answered holds the views already handled, so a popup
// still open after its script is not answered again.
struct ThreadAnswerer {
    std::deque<std::vector<std::string>> scripts;
    std::function<bool()> ready;
    std::set<HWND> answered;
    UINT_PTR timer = 0;
};
// A plain pointer per thread: the answerers are owned here and live to the end of the process, so
// nothing runs when a worker thread ends (thread-local destructors are not reliable there).
thread_local ThreadAnswerer* answerer = nullptr;
std::mutex answerersLock;
std::vector<std::unique_ptr<ThreadAnswerer>> answerers;

struct FindPopup {
    HWND dialog = nullptr;
    HWND view = nullptr;
};

BOOL CALLBACK FindPopupWindow(HWND window, LPARAM parameter) {
    auto* found = reinterpret_cast<FindPopup*>(parameter);
    if (!::IsWindowVisible(window)) return TRUE;
    HWND view = ::FindWindowExW(window, nullptr, L"GuiFramework::HtmlView", nullptr);
    // Enumeration runs only from AnswerTick after answerer was checked; a view already answered is
    // passed over for the next window.
    if (!view || answerer->answered.count(view)) return TRUE;
    found->dialog = window;
    found->view = view;
    return FALSE;
}

void CALLBACK AnswerTick(HWND, UINT, UINT_PTR, DWORD) {
    if (!answerer || answerer->scripts.empty()) return;
    if (answerer->ready && !answerer->ready()) return;
    FindPopup popup;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindPopupWindow, reinterpret_cast<LPARAM>(&popup));
    // A popup whose page has no close button yet is tried again at the next tick.
    if (!popup.view || !Exists(popup.view, ".close-btn")) return;
    // Marked before any click, so it is never answered twice even if it stays open.
    answerer->answered.insert(popup.view);

    SeenPopup record;
    record.question = TextOf(popup.view, "#question");
    record.message = TextOf(popup.view, "#message");
    record.hadSendLogs = Exists(popup.view, "#sendlogs");
    if (record.hadSendLogs) record.sendLogsChecked = jquery::host(popup.view).Select("#sendlogs").HasState(KitStateChecked);
    ::GetWindowRect(popup.dialog, &record.dialogRect);
    const HWND owner = ::GetWindow(popup.dialog, GW_OWNER);
    if (::IsWindow(owner)) record.owner = owner;
    {
        std::lock_guard<std::mutex> lock(seenLock);
        seen.push_back(record);
    }
    // A copy, because pop_front would free the script that a reference to front() points at.
    const std::vector<std::string> script = answerer->scripts.front();
    answerer->scripts.pop_front();
    // Each step is posted in order and carried out by the popup's modal loop after this tick
    // returns.
    for (const auto& step : script) {
        if (step == "WM_CLOSE") {
            ::PostMessageW(popup.dialog, WM_CLOSE, 0, 0);
        } else {
            Click(popup.view, step.c_str());
        }
    }
}

}  // namespace

void AnswerPopupsOnThisThread(std::vector<std::vector<std::string>> scripts) {
    if (!answerer) {
        std::lock_guard<std::mutex> lock(answerersLock);
        // The ThreadAnswerer lives on the heap, so the thread's pointer stays valid when the
        // vector grows.
        answerers.push_back(std::make_unique<ThreadAnswerer>());
        answerer = answerers.back().get();
    }
    for (auto& script : scripts) answerer->scripts.push_back(std::move(script));
    // A thread timer: the modal loop of the popup dispatches it like any other message.
    if (!answerer->timer) answerer->timer = ::SetTimer(nullptr, 0, 50, &AnswerTick);
}

void ClearPopupAnswersOnThisThread() {
    if (answerer) answerer->scripts.clear();
}

void HoldPopupAnswersOnThisThreadUntil(std::function<bool()> ready) {
    // Creates the answerer and its timer with no scripts, so the hold has something to attach to.
    if (!answerer) AnswerPopupsOnThisThread({});
    answerer->ready = std::move(ready);
}

std::vector<SeenPopup> SeenPopups() {
    std::lock_guard<std::mutex> lock(seenLock);
    return seen;
}

// ---- message box answerer ----

namespace {

std::vector<SeenMessageBox> seenBoxes;
// Per thread, so each thread's boxes get the button that thread last asked for.
thread_local int boxAnswer = IDOK;
thread_local UINT_PTR boxTimer = 0;

std::wstring WindowText(HWND window) {
    // One extra character for the terminator; the string is then cut to what was copied.
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(window, &text[0], static_cast<int>(text.size()))));
    return text;
}

bool HasClass(HWND window, const wchar_t* name) {
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    return ::lstrcmpiW(className, name) == 0;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM parameter) {
    // The texts of all Static children are joined in enumeration order with no separator.
    if (HasClass(child, L"Static")) reinterpret_cast<std::wstring*>(parameter)->append(WindowText(child));
    return TRUE;
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM parameter) {
    // The system's dialog class; the tool's own popups are of that class too, but hold its view.
    if (!::IsWindowVisible(window) || !HasClass(window, L"#32770")) return TRUE;
    // A tool popup is also a #32770 dialog, but it holds the HTML view; those are left to the
    // popup answerer.
    if (::FindWindowExW(window, nullptr, L"GuiFramework::HtmlView", nullptr)) return TRUE;
    *reinterpret_cast<HWND*>(parameter) = window;
    return FALSE;
}

void CALLBACK AnswerMessageBoxTick(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    SeenMessageBox record;
    record.title = WindowText(box);
    ::EnumChildWindows(box, &CollectStaticText, reinterpret_cast<LPARAM>(&record.text));
    const HWND owner = ::GetWindow(box, GW_OWNER);
    if (::IsWindow(owner)) record.owner = owner;
    {
        std::lock_guard<std::mutex> lock(seenLock);
        seenBoxes.push_back(record);
    }
    ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(boxAnswer), 0);
}

}  // namespace

void AnswerMessageBoxesOnThisThread(int button) {
    boxAnswer = button;
    // A thread timer: the box's modal loop dispatches it like any other message.
    if (!boxTimer) boxTimer = ::SetTimer(nullptr, 0, 50, &AnswerMessageBoxTick);
}

std::vector<SeenMessageBox> SeenMessageBoxes() {
    std::lock_guard<std::mutex> lock(seenLock);
    return seenBoxes;
}

}  // namespace UiTest
