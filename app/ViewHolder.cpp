#include "app/ViewHolder.h"

#include "app/MainFrame.h"
#include "app/Popups.h"
#include "common/Utf.h"
#include "common/WinException.h"
#include "gui/Storage.h"
#include "report/BugReport.h"

#include <boost/exception/get_error_info.hpp>

#include <cstdlib>
#include <cwctype>
#include <exception>
#include <new>
#include <stdexcept>

namespace {

ViewHolderImpl* holderInstance = nullptr;
bool holderDestroyed = false;

void DestroyViewHolder() {
    delete holderInstance;
    holderInstance = nullptr;
    holderDestroyed = true;
}

}  // namespace

ViewHolderImpl& GetViewHolder() {
    if (holderInstance) return *holderInstance;
    if (holderDestroyed) {
        holderDestroyed = false;
        throw std::logic_error("Dead Reference Detected");
    }
    holderInstance = new ViewHolderImpl();
    std::atexit(DestroyViewHolder);
    return *holderInstance;
}

ViewHolderImpl::~ViewHolderImpl() {
    // Members in reverse order, then the base stops the kit.
    context = HtmlViewContext();
    mainFrame.reset();
    storage.reset();
}

void ViewHolderImpl::Init() {
    HtmlViewHolder::Init();
    HtmlViewContext fresh;
    fresh.instance = GetInstance();
    fresh.guiLoop = GetGuiLoop();
    fresh.storage = GetStorage();
    fresh.icon = ::LoadIconW(fresh.instance, MAKEINTRESOURCEW(128));
    context = fresh;
    mainFrame = MainFrame::Create(context);
    mainFrame->Show();
}

std::shared_ptr<GuiFramework::IStorage> ViewHolderImpl::GetStorage() {
    if (!storage) storage = std::make_shared<GuiFramework::SelfStorage>(GetInstance(), L"vexlo");
    return storage;
}

namespace App {

HANDLE ClaimSingleInstance() {
    HANDLE mutex = ::CreateMutexA(nullptr, TRUE, "Vexlo PDF Remover Mutex");
    if (!mutex) return nullptr;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

const wchar_t* const kSendingReportText = L"Sending the uninstall log to support...";
const wchar_t* const kToolTitle = L"PDF Vexlo Removal Tool";

RemovalTool::RemovalPrompts MakeRemovalPrompts(BugTrackerConfig config, SendReport sendReport) {
    RemovalTool::RemovalPrompts prompts;
    prompts.showConfirmableError = [](unsigned long code) { return ShowConfirmableErrorPopup(code); };
    prompts.sendBugReport = [config = std::move(config), sendReport](std::wstring description, std::wstring version,
                                                                     std::wstring attachment) {
        // The report may take minutes within the web service's time limits; the removal waits
        // for it, and the status line says so instead of naming the module. Without a service
        // nothing is sent, and the status line must not claim otherwise.
        if (IsConfigured(config)) {
            if (auto mainFrame = GetViewHolder().GetMainFrame()) mainFrame->SetStateText(kSendingReportText);
        }
        sendReport(config, std::move(description), std::move(version), std::move(attachment));
    };
    return prompts;
}

void StartApplication(HINSTANCE instance) {
    // Remove asks the user and reports a failed module through these.
    RemovalTool::SetRemovalPrompts(MakeRemovalPrompts(
        DefaultBugTrackerConfig(),
        [](const BugTrackerConfig& config, std::wstring description, std::wstring version, std::wstring attachment) {
            SendBugReport(config, description, version, attachment);
        }));

    GetViewHolder().SetInstance(instance);
    GetViewHolder().Init();
}

void RunUntilClosed() {
    auto loop = GetViewHolder().GetGuiLoop();
    loop->Run();
    loop.reset();
    // The window is gone; a Find or Remove still under way finishes its current work (msiexec
    // runs to its end, files are not left half deleted) before the process ends.
    if (auto mainFrame = GetViewHolder().GetMainFrame()) mainFrame->WaitForWorkers();
}

std::wstring DescribeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::exception& e) {
        const std::string* text = boost::get_error_info<WinCommon::error_message_>(e);
        const DWORD* code = boost::get_error_info<WinCommon::win_error_>(e);
        if (text || code) {
            std::wstring described = text ? WinCommon::ToWide(*text) : L"Windows error.";
            // The system's texts end with a line break.
            while (!described.empty() && std::iswspace(described.back())) described.pop_back();
            if (code) described += L" (error " + std::to_wstring(*code) + L")";
            return described;
        }
        if (const auto* standard = dynamic_cast<const std::exception*>(&e)) return WinCommon::ToWide(standard->what());
    } catch (const std::exception& e) {
        return WinCommon::ToWide(e.what());
    } catch (...) {
    }
    return L"An unknown error.";
}

int RunProgram(HINSTANCE instance) {
    bool started = false;
    try {
        StartApplication(instance);
        started = true;
        RunUntilClosed();
        return 0;
    } catch (...) {
        const std::wstring text = std::wstring(started ? L"PDF Vexlo Removal Tool stopped after an error:\n\n"
                                                       : L"PDF Vexlo Removal Tool could not start:\n\n") +
                                  DescribeError(std::current_exception());
        ::MessageBoxW(nullptr, text.c_str(), kToolTitle, MB_OK | MB_ICONERROR);
    }
    return 1;
}

}  // namespace App
