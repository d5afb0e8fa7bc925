// The four modal popups of the tool (error, exit question, restart question, confirmable error),
// each a view, a presenter that keeps the answer, and a modal dialog that owns both. A popup runs
// entirely on the thread that opens it, owned by the main window when there is one.
#pragma once

#include "gui/HtmlView.h"
#include "gui/HtmlViewContext.h"
#include "removal/RemovalPrompts.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <string>

// ---- view interfaces ----

class IErrorView {
public:
    virtual ~IErrorView() = default;
    virtual boost::signals2::connection ConnectClose(std::function<void()> slot) = 0;
    virtual void Close() = 0;
    virtual void SetErrorCode(unsigned long code) = 0;
};

class IConfirmExitView {
public:
    virtual ~IConfirmExitView() = default;
    virtual boost::signals2::connection ConnectClose(std::function<void()> slot) = 0;
    virtual boost::signals2::connection ConnectYes(std::function<void()> slot) = 0;
    virtual boost::signals2::connection ConnectNo(std::function<void()> slot) = 0;
    virtual boost::signals2::connection ConnectSendLogs(std::function<void(bool)> slot) = 0;
    virtual void Close() = 0;
    virtual void SetErrorCode(unsigned long code) = 0;
};

class IRestartView {
public:
    virtual ~IRestartView() = default;
    virtual boost::signals2::connection ConnectClose(std::function<void()> slot) = 0;
    virtual boost::signals2::connection ConnectYes(std::function<void()> slot) = 0;
    virtual boost::signals2::connection ConnectNo(std::function<void()> slot) = 0;
    virtual void Close() = 0;
};

// ---- views ----

class ErrorView : public IErrorView, public GuiFramework::HtmlView {
public:
    explicit ErrorView(const HtmlViewContext& context);
    boost::signals2::connection ConnectClose(std::function<void()> slot) override;
    void Close() override;
    void SetErrorCode(unsigned long code) override;
    BOOL OnControlEvent(KitElement element, KitControlEventParams* record) override;

private:
    boost::signals2::signal<void()> close;
};

// Serves the exit question ("popup-exit.htm") and the confirmable error
// ("popup-common-confirmable-error.htm").
class ConfirmExitView : public IConfirmExitView, public GuiFramework::HtmlView {
public:
    ConfirmExitView(const std::wstring& page, const HtmlViewContext& context);
    boost::signals2::connection ConnectClose(std::function<void()> slot) override;
    boost::signals2::connection ConnectYes(std::function<void()> slot) override;
    boost::signals2::connection ConnectNo(std::function<void()> slot) override;
    boost::signals2::connection ConnectSendLogs(std::function<void(bool)> slot) override;
    void Close() override;
    void SetErrorCode(unsigned long code) override;
    BOOL OnControlEvent(KitElement element, KitControlEventParams* record) override;

private:
    boost::signals2::signal<void()> close;
    boost::signals2::signal<void()> yes;
    boost::signals2::signal<void()> no;
    boost::signals2::signal<void(bool)> sendLogs;
};

class RestartView : public IRestartView, public GuiFramework::HtmlView {
public:
    explicit RestartView(const HtmlViewContext& context);
    boost::signals2::connection ConnectClose(std::function<void()> slot) override;
    boost::signals2::connection ConnectYes(std::function<void()> slot) override;
    boost::signals2::connection ConnectNo(std::function<void()> slot) override;
    void Close() override;
    BOOL OnControlEvent(KitElement element, KitControlEventParams* record) override;

private:
    boost::signals2::signal<void()> close;
    boost::signals2::signal<void()> yes;
    boost::signals2::signal<void()> no;
};

// ---- presenters ----

class ErrorPresenter {
public:
    explicit ErrorPresenter(std::shared_ptr<IErrorView> view);
    void OnClose();

private:
    std::shared_ptr<IErrorView> view;
};

class ConfirmExitPresenter {
public:
    explicit ConfirmExitPresenter(std::shared_ptr<IConfirmExitView> view);
    void OnClose();
    void OnYes();
    void OnNo();
    void OnSendLogs(bool state);

    std::shared_ptr<IConfirmExitView> view;
    int result = -1;
    bool sendLogs = true;
};

class RestartPresenter {
public:
    explicit RestartPresenter(std::shared_ptr<IRestartView> view);
    void OnClose();
    void OnYes();
    void OnNo();

    std::shared_ptr<IRestartView> view;
    int result = -1;
};

// ---- the popups ----

// The removal was aborted: tells the code and its text. Always 0.
int ShowErrorPopup(unsigned long code);
// Exit question: 6 yes, 7 no, 8 close button, -1 none. When its page cannot be shown, a plain
// message box asks the same question (6 or 7); when not even that box can be shown, 6.
int ShowConfirmExitPopup();
// Restart question: 6 yes, 7 no, 8 close button, -1 none.
int ShowRestartPopup();
// A module failed to uninstall: force the removal? send the logs?
ConfirmableErrorResult ShowConfirmableErrorPopup(unsigned long code);

// The text that "#message" shows for a code: the code's text (or the generic first line), a
// line break, "Code:", a blank and the number.
std::wstring MakeErrorMessage(unsigned long code, const wchar_t* genericText);
// The error popup's message on one line, for the status line when the popup cannot be shown.
std::wstring MakeErrorStatusText(unsigned long code);
