/*
 * Tests the two dispatchers. ElementProc routes a kit event group and its record to one virtual
 * slot of the handler. NotifyProc routes a WM_NOTIFY code to one slot. Recorder logs the name of
 * each slot it reaches, so every case checks both the answer and which slots ran, always on a
 * fresh Recorder. throwNext makes the next mouse or create-control slot throw once, to show that
 * an exception is turned into a failure answer instead of leaving the dispatcher.
 */
#include "gui/HtmlEventHandler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Records which slot each event reaches; throws on demand.
class Recorder : public HtmlEventHandler<Recorder>, public HtmlNotificationHandler<Recorder> {
public:
    std::string log;
    bool throwNext = false;

    // The flag is cleared before the throw, so exactly one call fails.
    void Throw() {
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("handler failed");
        }
    }
    void OnAttached(KitElement) override { log += "attached "; }
    void OnDetached(KitElement) override { log += "detached "; }
    BOOL OnMouse(KitElement, KitMouseParams*) override { log += "mouse "; Throw(); return TRUE; }
    void OnSize(KitElement) override { log += "size "; }
    BOOL OnMethodCall(KitElement, KitMethodParams*) override { log += "method "; return TRUE; }
    BOOL OnScriptingCall(KitElement, KitScriptingCallParams*) override { log += "script "; return TRUE; }
    BOOL OnControlEvent(KitElement, KitControlEventParams*) override { log += "control "; return TRUE; }

    LRESULT OnCreateControl(KitNmCreateControl*) override { log += "create "; Throw(); return 5; }
    LRESULT OnDocumentComplete() override { log += "complete "; return 6; }
    LRESULT OnDocumentAttached() override { log += "docattached "; return 7; }
    LRESULT OnDestroyControl(KitNmDestroyControl*) override { log += "destroy "; return 8; }
    // The paint slot appends the record's text, which shows that the record reaches the slot
    // intact.
    LRESULT OnPaintFailed(KitNmPaintFailed* record) override { log += std::string("paint ") + record->what; return 9; }
};

// The handler is passed as the tag pointer, cast to the dispatcher's base class, with no element.
BOOL Event(Recorder& recorder, UINT group, void* record) {
    return HtmlEventHandler<Recorder>::ElementProc(static_cast<HtmlEventHandler<Recorder>*>(&recorder), nullptr,
                                                   group, record);
}

LRESULT Notify(Recorder& recorder, UINT code) {
    // Zero-initialised, so every field other than the code is zero or null. The paint text is
    // filled in only for the paint-failed code.
    union {
        KitNmAttachBehavior behavior;  // the largest record
        KitNmPaintFailed paint;
    } record = {};
    record.behavior.header.code = code;
    if (code == KitNotifyPaintFailed) record.paint.what = "failed";
    return HtmlNotificationHandler<Recorder>::NotifyProc(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&record),
                                                         static_cast<HtmlNotificationHandler<Recorder>*>(&recorder));
}

}  // namespace

TEST(HtmlEventHandler, DispatchesEachGroupToItsSlot) {
    // The init group picks its slot by the record's command: attach and detach reach their slots.
    // Any other value, such as 7, is answered TRUE without calling a slot.
    KitInitParams attach{KitInitAttached}, detach{KitInitDetached}, other{7};
    KitMouseParams mouse = {};
    // Both records belong to the method-call group. Only the record carrying KitScriptingCallId
    // reaches OnScriptingCall; the other reaches OnMethodCall.
    KitMethodParams method{254};
    KitScriptingCallParams script = {};
    script.methodId = KitScriptingCallId;
    KitControlEventParams control = {};
    const struct {
        UINT group;
        void* record;
        BOOL answer;
        const char* log;
    } cases[] = {
        {KitGroupInit, &attach, TRUE, "attached "},
        {KitGroupInit, &detach, TRUE, "detached "},
        {KitGroupInit, &other, TRUE, ""},
        {KitGroupMouse, &mouse, TRUE, "mouse "},
        {KitGroupSize, nullptr, FALSE, "size "},
        {KitGroupMethodCall, &method, TRUE, "method "},
        {KitGroupMethodCall, &script, TRUE, "script "},
        {KitGroupControlEvent, &control, TRUE, "control "},
        {KitGroupKey, &mouse, FALSE, ""},  // default slot
        {0x0400, &mouse, FALSE, ""},       // not a group of the kit
    };
    // The size group has no record, and its slot's answer is FALSE even though the slot runs.
    // Groups without a slot, or unknown to the kit, answer FALSE.
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(c.answer, Event(recorder, c.group, c.record)) << c.group;
        EXPECT_EQ(c.log, recorder.log) << c.group;
    }
    // With a null handler ElementProc answers FALSE without dispatching.
    EXPECT_FALSE(HtmlEventHandler<Recorder>::ElementProc(nullptr, nullptr, KitGroupMouse, &mouse));
}

TEST(HtmlEventHandler, NoExceptionLeavesTheSinks) {
    Recorder recorder;
    KitMouseParams mouse = {};
    recorder.throwNext = true;
    // The throwing mouse slot has already logged, but the dispatcher answers FALSE.
    EXPECT_FALSE(Event(recorder, KitGroupMouse, &mouse));
    EXPECT_TRUE(Event(recorder, KitGroupMouse, &mouse));  // the next event is delivered normally
    recorder.throwNext = true;
    // A notification slot that throws is answered 0 instead of its own 5.
    EXPECT_EQ(0, Notify(recorder, KitNotifyCreateControl));
    EXPECT_EQ(5, Notify(recorder, KitNotifyCreateControl));
}

// Codes without a slot, including behavior-changed and load-data, answer 0 and log nothing.
TEST(HtmlNotificationHandler, DispatchesEachCodeToItsSlot) {
    const struct {
        UINT code;
        LRESULT answer;
        const char* log;
    } cases[] = {
        {KitNotifyCreateControl, 5, "create "},     {KitNotifyDocumentComplete, 6, "complete "},
        {KitNotifyDocumentAttached, 7, "docattached "}, {KitNotifyDestroyControl, 8, "destroy "},
        {0xB05, 0, ""},                             {KitNotifyBehaviorChanged, 0, ""},
        {KitNotifyLoadData, 0, ""},
        {KitNotifyPaintFailed, 9, "paint failed"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(c.answer, Notify(recorder, c.code)) << c.code;
        EXPECT_EQ(c.log, recorder.log) << c.code;
    }
    // No behavior is registered: the record's out fields stay as the kit set them.
    Recorder recorder;
    // outSubscriptions is preset so the test can show it is left unchanged. outProc stays null
    // from the zero initialisation.
    KitNmAttachBehavior record = {};
    record.header.code = KitNotifyAttachBehavior;
    record.behaviorName = "anything";
    record.outSubscriptions = 0x55;
    EXPECT_EQ(0, HtmlNotificationHandler<Recorder>::NotifyProc(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&record),
                                                                static_cast<HtmlNotificationHandler<Recorder>*>(&recorder)));
    EXPECT_EQ(0x55u, record.outSubscriptions);
    EXPECT_EQ(nullptr, record.outProc);
}
