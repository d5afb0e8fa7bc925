// The two sinks through which a view receives the kit's element events and notifications. Each
// handler has a harmless default; no exception leaves a dispatcher that the kit calls.
#pragma once

#include "kit/Kit.h"

#include <windows.h>

#include <cstring>
#include <string>

// A base that HtmlView inherits; every On handler returns FALSE by default, so a derived class
// overrides only the groups it serves and the kit treats the rest as unhandled. Dispatch maps the
// kit's event group to one handler.
template <typename View>
class HtmlEventHandler {
public:
    virtual ~HtmlEventHandler() = default;

    virtual void OnAttached(KitElement) {}
    virtual void OnDetached(KitElement) {}
    virtual HtmlEventHandler* Self(void*) { return this; }
    virtual BOOL OnMouse(KitElement, KitMouseParams*) { return FALSE; }
    virtual BOOL OnKey(KitElement, KitKeyParams*) { return FALSE; }
    virtual BOOL OnFocus(KitElement, KitFocusParams*) { return FALSE; }
    virtual BOOL OnTimer(KitElement, KitTimerParams*) { return FALSE; }
    virtual void OnSize(KitElement) {}
    virtual BOOL OnScroll(KitElement, KitScrollParams*) { return FALSE; }
    virtual BOOL OnDraw(KitElement, KitDrawParams*) { return FALSE; }
    virtual BOOL OnMethodCall(KitElement, KitMethodParams*) { return FALSE; }
    virtual BOOL OnScriptingCall(KitElement, KitScriptingCallParams*) { return FALSE; }
    virtual BOOL OnControlEvent(KitElement, KitControlEventParams*) { return FALSE; }
    virtual BOOL OnDataArrived(KitElement, KitDataArrivedParams*) { return FALSE; }
    virtual BOOL OnGesture(KitElement, KitGestureParams*) { return FALSE; }
    virtual BOOL OnExchange(KitElement, KitExchangeParams*) { return FALSE; }

    // The kit's element-event procedure; the tag is the handler.
    static BOOL CALLBACK ElementProc(LPVOID tag, KitElement element, UINT group, LPVOID record) {
        // A sink registered without a tag gets every event answered FALSE.
        if (!tag) return FALSE;
        try {
            // The tag must be the address of this exact base. HtmlView passes
            // static_cast<HtmlEventHandler<HtmlView>*>(this), which under multiple inheritance can
            // differ from the HtmlView address, so a plain this would be cast to the wrong object.
            return static_cast<HtmlEventHandler*>(tag)->Dispatch(element, group, record);
        } catch (...) {
            return FALSE;  // the kit goes on
        }
    }

protected:
    BOOL Dispatch(KitElement element, UINT group, LPVOID record) {
        switch (group) {
        case KitGroupInit: {
            // Without a record the command is ~0u, which matches neither Attached nor Detached, so
            // no handler runs but the group is still answered TRUE.
            const UINT command = record ? static_cast<KitInitParams*>(record)->cmd : ~0u;
            if (command == KitInitAttached) OnAttached(element);
            else if (command == KitInitDetached) OnDetached(element);
            return TRUE;
        }
        case KitGroupMouse: return OnMouse(element, static_cast<KitMouseParams*>(record));
        case KitGroupKey: return OnKey(element, static_cast<KitKeyParams*>(record));
        case KitGroupFocus: return OnFocus(element, static_cast<KitFocusParams*>(record));
        case KitGroupScroll: return OnScroll(element, static_cast<KitScrollParams*>(record));
        case KitGroupTimer: return OnTimer(element, static_cast<KitTimerParams*>(record));
        // The size group gives its handler no record and is always answered FALSE, whatever OnSize
        // does.
        case KitGroupSize: OnSize(element); return FALSE;
        case KitGroupDraw: return OnDraw(element, static_cast<KitDrawParams*>(record));
        case KitGroupDataArrived: return OnDataArrived(element, static_cast<KitDataArrivedParams*>(record));
        case KitGroupControlEvent: return OnControlEvent(element, static_cast<KitControlEventParams*>(record));
        case KitGroupMethodCall: {
            auto* method = static_cast<KitMethodParams*>(record);
            // A method call whose id is the scripting id is passed on as a scripting-call record.
            // Any other call, or a null record, goes to OnMethodCall, which may then receive null.
            if (method && method->methodId == KitScriptingCallId)
                return OnScriptingCall(element, static_cast<KitScriptingCallParams*>(record));
            return OnMethodCall(element, method);
        }
        case KitGroupExchange: return OnExchange(element, static_cast<KitExchangeParams*>(record));
        case KitGroupGesture: return OnGesture(element, static_cast<KitGestureParams*>(record));
        // Groups not listed here are answered as unhandled.
        default: return FALSE;
        }
    }
};

// A named element behavior that a page may ask for; the process-wide list stays empty in this
// program, so every request is answered 0 with the record untouched.
struct HtmlBehavior {
    const char* name;
    // Event handler for the element, its subscription mask and its event procedure.
    void* (*handlerFor)(KitElement element, UINT* subscriptions);
    KitElementEventProc proc;
};
// An inline function's local static is one object across every translation unit, so all handlers
// see the same list.
inline HtmlBehavior*& HtmlBehaviorList() {
    static HtmlBehavior* list = nullptr;  // array ending with a null name
    return list;
}

// The notification counterpart of HtmlEventHandler: each handler answers 0 by default, and
// Dispatch picks one by the header's code.
template <typename View>
class HtmlNotificationHandler {
public:
    virtual ~HtmlNotificationHandler() = default;

    virtual LRESULT OnCreateControl(KitNmCreateControl*) { return 0; }
    virtual LRESULT OnControlCreated(KitNmCreateControl*) { return 0; }
    virtual LRESULT OnDestroyControl(KitNmDestroyControl*) { return 0; }
    virtual LRESULT OnLoadData(KitNmLoadData*) { return 0; }
    virtual LRESULT OnDataLoaded(KitNmDataLoaded*) { return 0; }
    virtual LRESULT OnDocumentComplete() { return 0; }
    virtual LRESULT OnDocumentAttached() { return 0; }
    virtual LRESULT OnAttachBehavior(KitNmAttachBehavior* record) {
        // A record without a behavior name is answered 0, and its output fields stay as the kit
        // set them.
        if (!record || !record->behaviorName) return 0;
        // The walk ends at the first entry with a null name, and a null list ends it at once.
        for (HtmlBehavior* behavior = HtmlBehaviorList(); behavior && behavior->name; ++behavior) {
            if (std::strcmp(behavior->name, record->behaviorName) != 0) continue;
            UINT subscriptions = 0;
            // Only the first entry with a matching name is tried. If its handlerFor returns null,
            // the outputs stay untouched and no later entry with that name is looked at.
            if (void* handler = behavior->handlerFor(record->element, &subscriptions)) {
                record->outProc = behavior->proc;
                record->outTag = handler;
                record->outSubscriptions = subscriptions;
            }
            break;
        }
        // The answer is always 0; the result travels in the record's out fields.
        return 0;
    }
    // The kit could not paint the window; it tries again on the next paint.
    virtual LRESULT OnPaintFailed(KitNmPaintFailed*) { return 0; }
    virtual LRESULT OnNotifyB0F(NMHDR*) { return 0; }
    virtual LRESULT OnNotifyB09(NMHDR*) { return 0; }

    // The kit's notification procedure; the parameter is the handler.
    static LRESULT CALLBACK NotifyProc(UINT, WPARAM, LPARAM record, LPVOID parameter) {
        // The kit's record is the LPARAM, read as the NMHDR at its start; the UINT and WPARAM are
        // not used.
        auto* header = reinterpret_cast<NMHDR*>(record);
        if (!header || !parameter) return 0;
        try {
            // As with the event tag, the parameter must be the HtmlNotificationHandler base
            // address that HtmlView registers.
            return static_cast<HtmlNotificationHandler*>(parameter)->Dispatch(header);
        } catch (...) {
            return 0;
        }
    }

protected:
    LRESULT Dispatch(NMHDR* header) {
        switch (header->code) {
        // Create-control and control-created share one record type, KitNmCreateControl.
        case KitNotifyCreateControl: return OnCreateControl(reinterpret_cast<KitNmCreateControl*>(header));
        case KitNotifyLoadData: return OnLoadData(reinterpret_cast<KitNmLoadData*>(header));
        case KitNotifyControlCreated: return OnControlCreated(reinterpret_cast<KitNmCreateControl*>(header));
        case KitNotifyDataLoaded: return OnDataLoaded(reinterpret_cast<KitNmDataLoaded*>(header));
        case KitNotifyDocumentComplete: return OnDocumentComplete();
        case KitNotifyDestroyControl: return OnDestroyControl(reinterpret_cast<KitNmDestroyControl*>(header));
        case KitNotifyAttachBehavior: return OnAttachBehavior(reinterpret_cast<KitNmAttachBehavior*>(header));
        // These codes have no named constant here and reach their handlers with only the header.
        case 0xB09: return OnNotifyB09(header);
        case KitNotifyDocumentAttached: return OnDocumentAttached();
        case KitNotifyPaintFailed: return OnPaintFailed(reinterpret_cast<KitNmPaintFailed*>(header));
        case 0xB0F: return OnNotifyB0F(header);
        default: return 0;
        }
    }
};
