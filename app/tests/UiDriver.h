// Drives the tool's windows from inside the test process as a user would: left clicks posted
// at an element's place, popups answered by clicks on their own thread, and the page read back
// through the kit.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace UiTest {

// Pumps the calling thread's messages until done() answers true or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 180000);
void PumpFor(DWORD milliseconds);

// Posts a mouse move and a left click at the centre of the first element matching selector.
// Throws std::runtime_error when no element matches or it has no area. On the window's thread.
void Click(HWND window, const char* selector);

// Reading the page (window's thread).
bool Exists(HWND window, const char* selector);
std::wstring TextOf(HWND window, const char* selector);
bool IsDisabled(HWND window, const char* selector);
// The child elements of the first match: tag, class attribute, text, number of children, and
// the border box in the window's client coordinates.
struct ChildInfo {
    std::string tag;
    std::wstring className;
    std::wstring text;
    unsigned childCount = 0;
    RECT rect{};
};
std::vector<ChildInfo> ChildrenOf(HWND window, const char* selector);
// The first match's border box in the window's client coordinates; empty when none matches.
RECT RectOf(HWND window, const char* selector);

// The window's client area as it is drawn on the screen, one grey level per pixel (0 black to
// 255 white). Captured when made.
class GreyImage {
public:
    explicit GreyImage(HWND window);
    int At(int x, int y) const;  // 255 outside the image
    // The darkest level inside the area.
    int Darkest(const RECT& area) const;
    int width = 0;
    int height = 0;

private:
    std::vector<unsigned char> levels;
};

// Chooses an edition in "#product" and sends the page's selection change, as the drop-down does.
void ChooseEdition(HWND window, int productId, const std::function<void()>& sendSelectionChanged);

// One popup as the answerer met it, just before its answer.
struct SeenPopup {
    std::wstring question;  // "#question" text, if any
    std::wstring message;   // "#message" text, if any
    bool sendLogsChecked = false;
    bool hadSendLogs = false;
    RECT dialogRect{};      // the dialog's window rectangle
    HWND owner = nullptr;   // the dialog's owner, when it still was a window
};

// Answers every popup that opens on the calling thread from now on, one script per popup, in
// order: each script is the selectors to click. "WM_CLOSE" in a script sends the system's close
// command to the dialog instead of a click. Popups beyond the scripts are left open.
void AnswerPopupsOnThisThread(std::vector<std::vector<std::string>> scripts);
// Drops the scripts not used yet on the calling thread.
void ClearPopupAnswersOnThisThread();
// The answers on the calling thread wait until ready() answers true (checked between messages of
// the popup's modal loop); an empty function answers at once again.
void HoldPopupAnswersOnThisThreadUntil(std::function<bool()> ready);
// What the answerers of all threads have seen so far, in order.
std::vector<SeenPopup> SeenPopups();

// A plain message box (MessageBoxW) as the answerer met it.
struct SeenMessageBox {
    std::wstring title;
    std::wstring text;
    HWND owner = nullptr;  // the box's owner, when it still was a window
};
// Answers every message box that opens on the calling thread from now on with the button
// (IDOK, IDYES, IDNO...); a later call changes the button.
void AnswerMessageBoxesOnThisThread(int button = IDOK);
std::vector<SeenMessageBox> SeenMessageBoxes();

}  // namespace UiTest
