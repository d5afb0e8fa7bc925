// Temporary: entry points not yet backed by the engine.
#include "kit/Kit.h"

#include <cstring>

// Null gives KitBadArgument; otherwise every byte of the value is set to zero.
KitResult KitValueZero(KitValue* value) { if (!value) return KitBadArgument; std::memset(value, 0, sizeof *value); return KitOk; }
// Goes through KitValueZero and so gives its results, KitBadArgument on null included.
KitResult KitValueFree(KitValue* value) { return KitValueZero(value); }
// The value operations from here on answer KitFailed without writing any argument, so out
// parameters such as the int or string pointers hold whatever the caller put there; check the
// result first.
KitResult KitValueAssign(KitValue*, const KitValue*) { return KitFailed; }
KitResult KitValueWriteString(KitValue*, const wchar_t*, UINT, UINT) { return KitFailed; }
KitResult KitValueWriteInt(KitValue*, int) { return KitFailed; }
KitResult KitValueMapPut(KitValue*, const KitValue*, const KitValue*) { return KitFailed; }
KitResult KitValueIntData(const KitValue*, int*) { return KitFailed; }
KitResult KitValueStringData(const KitValue*, const wchar_t**, UINT*) { return KitFailed; }
KitResult KitValueMapCount(const KitValue*, UINT*) { return KitFailed; }
KitResult KitValueMapEntry(const KitValue*, UINT, const KitValue**, const KitValue**) { return KitFailed; }
// Reports success for both starting and stopping and does nothing with the instance.
BOOL KitStartStop(HINSTANCE, BOOL) { return TRUE; }
// Sets *handled to FALSE when a pointer is given, so the caller's own window procedure processes
// every message; the result is always 0.
LRESULT KitWindowProc(HWND, UINT, WPARAM, LPARAM, BOOL* handled) { if (handled) *handled = FALSE; return 0; }
// Does nothing; the sink and its data are not kept.
void KitSetNotifySink(HWND, KitNotifyProc, LPVOID) {}
// Attaching and detaching answer KitBadWindow for every window.
KitResult KitAttachWindowEventSink(HWND, KitElementEventProc, LPVOID, UINT) { return KitBadWindow; }
KitResult KitDetachWindowEventSink(HWND, KitElementEventProc, LPVOID) { return KitBadWindow; }
// Loading, data supply, media variables and painting all answer FALSE for every window.
BOOL KitLoadHtmlFromMemory(HWND, const BYTE*, UINT, const wchar_t*) { return FALSE; }
BOOL KitLoadUrl(HWND, const wchar_t*) { return FALSE; }
BOOL KitSupplyRequestedData(HWND, const wchar_t*, const BYTE*, UINT) { return FALSE; }
// Both minimum content sizes are 0 for every window and width.
int KitMinContentWidth(HWND) { return 0; }
int KitMinContentHeight(HWND, int) { return 0; }
BOOL KitMergeMediaVars(HWND, const KitValue*) { return FALSE; }
BOOL KitCommitAndPaint(HWND) { return FALSE; }
// The element operations from here on answer KitBadElement for any element and never write their
// out parameters.
KitResult KitRetainElement(KitElement) { return KitBadElement; }
KitResult KitReleaseElement(KitElement) { return KitBadElement; }
KitResult KitRootElement(HWND, KitElement*) { return KitBadWindow; }
KitResult KitSelectByCss(KitElement, const char*, KitSelectVisitor, LPVOID) { return KitBadElement; }
KitResult KitNearestMatchingAncestor(KitElement, const char*, UINT, KitElement*) { return KitBadElement; }
// Answers false for any element and selector; the variadic arguments are never read.
bool KitElementMatches(KitElement, const char*, ...) { return false; }
KitResult KitElementAtPoint(HWND, int, int, KitElement*) { return KitBadWindow; }
KitResult KitStateBits(KitElement, UINT*) { return KitBadElement; }
KitResult KitChangeStateBits(KitElement, UINT, UINT, BOOL) { return KitBadElement; }
KitResult KitAttributeValue(KitElement, const char*, const wchar_t**) { return KitBadElement; }
KitResult KitPutAttribute(KitElement, const char*, const wchar_t*) { return KitBadElement; }
KitResult KitPutRuntimeStyle(KitElement, const char*, const wchar_t*) { return KitBadElement; }
KitResult KitTextToReceiver(KitElement, KitTextReceiver, LPVOID) { return KitBadElement; }
KitResult KitReplaceText(KitElement, const wchar_t*, UINT) { return KitBadElement; }
KitResult KitPutHtml(KitElement, const BYTE*, UINT, UINT) { return KitBadElement; }
KitResult KitHtmlToReceiver(KitElement, BOOL, KitBytesReceiver, LPVOID) { return KitBadElement; }
// Answers KitFailed and leaves the element out parameter unwritten.
KitResult KitNewElement(const char*, const wchar_t*, KitElement*) { return KitFailed; }
KitResult KitInsertChild(KitElement, KitElement, UINT) { return KitBadElement; }
KitResult KitRemoveFromParent(KitElement) { return KitBadElement; }
KitResult KitRefreshElement(KitElement, BOOL) { return KitBadElement; }
KitResult KitControlValue(KitElement, KitValue*) { return KitBadElement; }
KitResult KitPutControlValue(KitElement, const KitValue*) { return KitBadElement; }
KitResult KitParentElement(KitElement, KitElement*) { return KitBadElement; }
KitResult KitChildCount(KitElement, UINT*) { return KitBadElement; }
KitResult KitChildElement(KitElement, UINT, KitElement*) { return KitBadElement; }
KitResult KitElementTag(KitElement, const char**) { return KitBadElement; }
KitResult KitElementWindow(KitElement, HWND*) { return KitBadElement; }
KitResult KitElementRect(KitElement, RECT*) { return KitBadElement; }
KitResult KitScrollInfo(KitElement, int*, int*, int*) { return KitBadElement; }
KitResult KitScrollTo(KitElement, int, BOOL) { return KitBadElement; }
