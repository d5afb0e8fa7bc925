// Vexlo HTML engine kit: a small HTML/CSS engine that draws a document into a Win32 window.
//
// Plain C-style interface. Every function is used on the thread of the window whose document it
// touches. Element handles (KitElement) are reference counted: handles given to callbacks and
// returned by queries are borrowed (valid for the call); KitNewElement gives one owned reference;
// a holder keeps an element alive with KitRetainElement / KitReleaseElement. A retained element
// stays a valid handle after it left its document or its window was destroyed; operations that
// need a view then answer KitElementNotInView or KitBadWindow. The handle of an element that was
// freed answers KitBadElement (false for KitElementMatches).
//
// The CSS dialect: style sets ("@set name { ... }" applied with "style-set: name"; ":root" in a
// set is the element that names it), "behavior" (button, clickable, checkbox, radio,
// dropdown-select, path), "flow: horizontal | vertical", flex lengths "*", "N*" and "N%%" (share
// of the free space; "auto" margins share it too), "max-intrinsic", "min-intrinsic", "dip",
// "@media" conditions on media variables ("locale == 'ja'"), "@font-face", "@import",
// "vertical-scrollbar: set" for a scroll container's bar, "background-repeat: expand" with four
// "background-position" values as the image's fixed borders.
// Parts that behaviours add, for style sheets to match: a drop-down select has "caption",
// "button" and "popup" children (its options are matched as children of "popup"); a scroll bar
// is "scrollbar.base" with the children ".prev", ".next", ".prev-page", ".next-page", ".slider",
// ".corner". Callbacks are CALLBACK (stdcall) functions.
#pragma once

#include <windows.h>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------

// An element handle: an opaque, pointer-sized value (never a pointer to read through).
struct KitElementHandle;
typedef KitElementHandle* KitElement;

enum KitResult : int {
  KitOk = 0,
  KitBadWindow = 1,         // the window has no kit view
  KitBadElement = 2,        // the handle is not valid (also a null handle)
  KitElementNotInView = 3,  // the element is not part of a shown document
  KitBadArgument = 4,       // a null output or name, or a value out of range
  KitFailed = 5,
};

// Element state bits.
enum : UINT {
  KitStateLink = 0x0001,
  KitStateHover = 0x0002,
  KitStateActive = 0x0004,    // pressed
  KitStateFocus = 0x0008,
  KitStateVisited = 0x0010,
  KitStateCurrent = 0x0020,   // current option of a list
  KitStateChecked = 0x0040,
  KitStateDisabled = 0x0080,
  KitStateReadOnly = 0x0100,
  KitStateExpanded = 0x0200,  // an open popup (drop-down list)
  KitStateCollapsed = 0x0400,
  KitStateEmpty = 0x0800,
};

// Child index that appends the element as last child.
enum : UINT { KitAppendIndex = 0x7FFFFFFF };

// Placements of KitPutHtml.
enum : UINT {
  KitPlaceReplaceContent = 0,
  KitPlaceInsertAtStart = 1,
  KitPlaceAppend = 2,
  KitPlaceReplaceElement = 3,
  KitPlaceBefore = 4,
  KitPlaceAfter = 5,
};

// ---------------------------------------------------------------------------------------------
// KitValue: 16-byte value record
// ---------------------------------------------------------------------------------------------

enum : UINT {
  KitTypeUndefined = 0,
  KitTypeNull = 1,
  KitTypeBool = 2,
  KitTypeInt = 3,
  KitTypeFloat = 4,
  KitTypeString = 5,
  KitTypeInt64 = 6,
  KitTypeLength = 7,
  KitTypeArray = 9,
  KitTypeMap = 10,
};

struct KitValue {
  UINT type;   // KitType*
  UINT units;  // for strings and lengths; 0 otherwise
  union {
    int32_t intValue;  // KitTypeBool, KitTypeInt, KitTypeLength: low 32 bits
    int64_t int64Value;
    double floatValue;
    void* pointer;     // string, array, map: owned by the value
    uint64_t raw;
  } data;
};
static_assert(sizeof(KitValue) == 16, "KitValue is a 16-byte record");

KitResult KitValueZero(KitValue* value);                               // all 16 bytes zero
KitResult KitValueFree(KitValue* value);                               // releases data, zeroes
KitResult KitValueAssign(KitValue* destination, const KitValue* source);  // deep copy
KitResult KitValueWriteString(KitValue* value, const wchar_t* chars, UINT count, UINT units);
KitResult KitValueWriteInt(KitValue* value, int number);               // KitTypeInt
KitResult KitValueMapPut(KitValue* map, const KitValue* key, const KitValue* item);
// Read helpers. The string pointer stays valid while the value is unchanged.
KitResult KitValueIntData(const KitValue* value, int* number);
KitResult KitValueStringData(const KitValue* value, const wchar_t** chars, UINT* count);
KitResult KitValueMapCount(const KitValue* map, UINT* count);
KitResult KitValueMapEntry(const KitValue* map, UINT index, const KitValue** key, const KitValue** item);

// ---------------------------------------------------------------------------------------------
// Element events: groups and records
// ---------------------------------------------------------------------------------------------

enum : UINT {
  KitGroupInit = 0x0000,
  KitGroupMouse = 0x0001,
  KitGroupKey = 0x0002,
  KitGroupFocus = 0x0004,
  KitGroupScroll = 0x0008,
  KitGroupTimer = 0x0010,
  KitGroupSize = 0x0020,
  KitGroupDraw = 0x0040,
  KitGroupDataArrived = 0x0080,
  KitGroupControlEvent = 0x0100,
  KitGroupMethodCall = 0x0200,
  KitGroupExchange = 0x1000,
  KitGroupGesture = 0x2000,
  KitAllGroups = 0xFFFF,
};

// (tag, element, group, record) -> TRUE when handled.
typedef BOOL(CALLBACK* KitElementEventProc)(LPVOID tag, KitElement element, UINT group, LPVOID record);

// KitGroupInit
enum : UINT { KitInitAttached = 0, KitInitDetached = 1 };
struct KitInitParams {
  UINT cmd;
};

// KitGroupMouse
enum : UINT {
  KitMouseEnter = 0,
  KitMouseLeave = 1,
  KitMouseMove = 2,
  KitMouseUp = 3,
  KitMouseDown = 4,
  KitMouseDoubleClick = 5,
  KitMouseWheel = 6,
};
enum : UINT { KitMainButton = 1, KitPropButton = 2, KitMiddleButton = 4 };
struct KitMouseParams {
  UINT cmd;           // KitMouse*
  KitElement target;  // deepest element under the cursor
  POINT pos;          // relative to the target's border box
  POINT posView;      // client coordinates
  UINT buttonState;   // Kit*Button
  UINT altState;      // MK_SHIFT / MK_CONTROL bits of the message
  int wheelDelta;     // KitMouseWheel only
};

// KitGroupKey
enum : UINT { KitKeyDown = 0, KitKeyUp = 1, KitKeyChar = 2 };
struct KitKeyParams {
  UINT cmd;
  KitElement target;  // focused element
  UINT keyCode;       // virtual key, or the character for KitKeyChar
  UINT altState;
};

// KitGroupFocus
enum : UINT { KitFocusLost = 0, KitFocusGot = 1 };
struct KitFocusParams {
  UINT cmd;
  KitElement target;
  BOOL byMouseClick;
  BOOL cancel;
};

// KitGroupScroll
enum : UINT { KitScrollPosition = 0 };
struct KitScrollParams {
  UINT cmd;
  KitElement target;
  int pos;
  BOOL vertical;
};

// KitGroupTimer
struct KitTimerParams {
  UINT_PTR timerId;
};

// KitGroupDraw
struct KitDrawParams {
  UINT cmd;
  HDC hdc;
  RECT area;
  UINT reserved;
};

// KitGroupDataArrived
struct KitDataArrivedParams {
  KitElement initiator;
  const BYTE* data;
  UINT dataSize;
  UINT dataType;
  UINT status;
  const wchar_t* uri;
};

// KitGroupControlEvent: the record begins with the event code.
enum : UINT {
  KitButtonClick = 0,
  KitButtonPress = 1,
  KitButtonStateChanged = 2,
  KitEditValueChanging = 3,
  KitEditValueChanged = 4,
  KitSelectionChanged = 5,
  KitSelectStateChanged = 6,
  KitPopupRequest = 7,
  KitPopupReady = 8,
  KitPopupDismissed = 9,
};
struct KitControlEventParams {
  UINT cmd;           // Kit* event code
  KitElement target;  // element that got the input (an option, the button itself)
  KitElement source;  // element that owns the behaviour; also the callback's element argument
  UINT_PTR reason;    // 0 by mouse, 1 by key
};

// KitGroupMethodCall: the record begins with the method id.
enum : UINT { KitScriptingCallId = 255 };
struct KitMethodParams {
  UINT methodId;
};
struct KitScriptingCallParams {
  UINT methodId;  // KitScriptingCallId
  const char* name;
  const KitValue* argv;
  UINT argc;
  KitValue result;
};

// KitGroupExchange / KitGroupGesture (never sent by this kit; records for completeness)
struct KitExchangeParams {
  UINT cmd;
  KitElement target;
  POINT pos;
  POINT posView;
  UINT mode;
  KitValue data;
};
struct KitGestureParams {
  UINT cmd;
  KitElement target;
  POINT pos;
  POINT posView;
  UINT flags;
  UINT deltaTime;
  SIZE deltaXY;
  double deltaValue;
};

// ---------------------------------------------------------------------------------------------
// Notifications (a NMHDR header, then the fields; 32-bit layout)
// ---------------------------------------------------------------------------------------------

enum : UINT {
  KitNotifyCreateControl = 0xB00,
  KitNotifyLoadData = 0xB01,
  KitNotifyControlCreated = 0xB02,
  KitNotifyDataLoaded = 0xB03,
  KitNotifyDocumentComplete = 0xB04,
  KitNotifyDestroyControl = 0xB06,
  KitNotifyAttachBehavior = 0xB07,
  KitNotifyBehaviorChanged = 0xB08,
  KitNotifyDocumentAttached = 0xB0A,
  // A paint of the window failed: its layout, or a notification sent during it, threw. The
  // window's next paint lays the page out again and draws the whole client area. Sent once for
  // a run of failed paints, after the failed paint has ended.
  KitNotifyPaintFailed = 0xB0B,
};

// (WM_NOTIFY, control id of the window, (LPARAM) record, parameter) -> answer
typedef LRESULT(CALLBACK* KitNotifyProc)(UINT message, WPARAM wParam, LPARAM record, LPVOID parameter);

struct KitNmCreateControl {
  NMHDR header;
  KitElement element;      // offset 12
  HWND parent;             // offset 16
  HWND outControlWindow;   // offset 20: set by the sink
  INT reserved1;           // offset 24
  INT reserved2;           // offset 28
};

struct KitNmLoadData {
  NMHDR header;
  const wchar_t* uri;      // offset 12
  LPVOID outData;          // offset 16
  UINT outDataSize;
  UINT dataType;
  KitElement principal;
  KitElement initiator;
};

enum : UINT { KitDataHtml = 0, KitDataImage = 1, KitDataStyle = 2, KitDataCursor = 3, KitDataScript = 4, KitDataRaw = 5, KitDataFont = 6 };

struct KitNmDataLoaded {
  NMHDR header;
  const wchar_t* uri;
  const BYTE* data;
  UINT dataSize;
  UINT dataType;
  UINT status;  // 0 loaded, 1 missing
};

struct KitNmDestroyControl {
  NMHDR header;
  KitElement element;      // offset 12
  HWND controlWindow;      // offset 16: in/out
};

struct KitNmAttachBehavior {
  NMHDR header;
  KitElement element;              // offset 12
  const char* behaviorName;        // offset 16
  KitElementEventProc outProc;     // offset 20
  LPVOID outTag;                   // offset 24
  UINT outSubscriptions;           // offset 28
};

struct KitNmDocumentComplete {
  NMHDR header;
};

struct KitNmPaintFailed {
  NMHDR header;
  const char* what;  // offset 12: the exception's what(), or "unknown exception"; valid for the call
};

// ---------------------------------------------------------------------------------------------
// Window-level operations
// ---------------------------------------------------------------------------------------------

// Start (start = TRUE) or stop the kit. Stopping is safe from a static destructor.
BOOL KitStartStop(HINSTANCE instance, BOOL start);

// Window procedure of a window that shows a document; sets *handled when it handled the message.
// It creates the window's document view on WM_CREATE (or on first use) and frees it at
// WM_DESTROY. WM_DESTROY, WM_CLOSE, WM_NCHITTEST, WM_NCRBUTTONUP and WM_GETMINMAXINFO are never
// marked handled.
LRESULT KitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled);

void KitSetNotifySink(HWND window, KitNotifyProc proc, LPVOID parameter);
KitResult KitAttachWindowEventSink(HWND window, KitElementEventProc proc, LPVOID tag, UINT subscription);
KitResult KitDetachWindowEventSink(HWND window, KitElementEventProc proc, LPVOID tag);

// Parses the bytes (UTF-8, BOM optional) as the window's new document; sub-resources are asked
// for with KitNotifyLoadData, synchronously, their URLs resolved against the base URL.
BOOL KitLoadHtmlFromMemory(HWND window, const BYTE* html, UINT size, const wchar_t* baseUrl);
// Loads from a file path (also "file://"); a null or missing location leaves an empty document.
BOOL KitLoadUrl(HWND window, const wchar_t* url);
// Answers the load-data request under way (call it from inside the notification). The bytes are
// copied.
BOOL KitSupplyRequestedData(HWND window, const wchar_t* uri, const BYTE* data, UINT size);

int KitMinContentWidth(HWND window);
int KitMinContentHeight(HWND window, int width);

BOOL KitMergeMediaVars(HWND window, const KitValue* map);
BOOL KitCommitAndPaint(HWND window);

// ---------------------------------------------------------------------------------------------
// Element-level operations
// ---------------------------------------------------------------------------------------------

typedef BOOL(CALLBACK* KitSelectVisitor)(KitElement element, LPVOID parameter);  // TRUE stops
typedef void(CALLBACK* KitTextReceiver)(const wchar_t* text, UINT length, LPVOID parameter);
typedef void(CALLBACK* KitBytesReceiver)(const BYTE* bytes, UINT length, LPVOID parameter);

KitResult KitRetainElement(KitElement element);
KitResult KitReleaseElement(KitElement element);

KitResult KitRootElement(HWND window, KitElement* root);
// Visits every element under the root (the root included) that matches, in document order.
KitResult KitSelectByCss(KitElement root, const char* selector, KitSelectVisitor visitor, LPVOID parameter);
// The element itself or its nearest ancestor within depth levels (0: any depth) that matches;
// null when none.
KitResult KitNearestMatchingAncestor(KitElement element, const char* selector, UINT depth, KitElement* found);
// printf-style selector (formatted into 2048 characters); true when the element itself matches.
bool KitElementMatches(KitElement element, const char* selectorFormat, ...);
KitResult KitElementAtPoint(HWND window, int x, int y, KitElement* found);

KitResult KitStateBits(KitElement element, UINT* bits);
KitResult KitChangeStateBits(KitElement element, UINT bitsToSet, UINT bitsToClear, BOOL update);

// The text stays valid until the attribute changes or the element is freed; null when absent.
KitResult KitAttributeValue(KitElement element, const char* name, const wchar_t** value);
KitResult KitPutAttribute(KitElement element, const char* name, const wchar_t* value);  // null removes
KitResult KitPutRuntimeStyle(KitElement element, const char* name, const wchar_t* value);

KitResult KitTextToReceiver(KitElement element, KitTextReceiver receiver, LPVOID parameter);
KitResult KitReplaceText(KitElement element, const wchar_t* text, UINT length);
KitResult KitPutHtml(KitElement element, const BYTE* utf8, UINT length, UINT placement);
// Outer (TRUE) or inner HTML of the element as UTF-8.
KitResult KitHtmlToReceiver(KitElement element, BOOL outer, KitBytesReceiver receiver, LPVOID parameter);

KitResult KitNewElement(const char* tag, const wchar_t* text, KitElement* created);
KitResult KitInsertChild(KitElement element, KitElement parent, UINT index);
KitResult KitRemoveFromParent(KitElement element);
KitResult KitRefreshElement(KitElement element, BOOL remeasure);

KitResult KitControlValue(KitElement element, KitValue* value);
KitResult KitPutControlValue(KitElement element, const KitValue* value);

// Tree and geometry helpers.
KitResult KitParentElement(KitElement element, KitElement* parent);
KitResult KitChildCount(KitElement element, UINT* count);
KitResult KitChildElement(KitElement element, UINT index, KitElement* child);
KitResult KitElementTag(KitElement element, const char** tag);       // lower case
KitResult KitElementWindow(KitElement element, HWND* window);
KitResult KitElementRect(KitElement element, RECT* clientRect);       // border box, client coords
// Vertical scrolling of an element whose content overflows.
KitResult KitScrollInfo(KitElement element, int* position, int* viewHeight, int* contentHeight);
KitResult KitScrollTo(KitElement element, int position, BOOL update);

#if !defined(_WIN64)
#include <cstddef>
static_assert(offsetof(KitNmCreateControl, element) == 12 && offsetof(KitNmCreateControl, outControlWindow) == 20,
              "create-control record layout");
static_assert(offsetof(KitNmLoadData, uri) == 12, "load-data record layout");
static_assert(offsetof(KitNmDestroyControl, controlWindow) == 16, "destroy-control record layout");
static_assert(offsetof(KitNmAttachBehavior, outSubscriptions) == 28, "attach-behavior record layout");
#endif
