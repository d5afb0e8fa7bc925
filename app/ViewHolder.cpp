#include "app/ViewHolder.h"

#include "app/MainFrame.h"
#include "app/Popups.h"
#include "gui/Storage.h"
#include "removal/RemovalPrompts.h"
#include "report/BugReport.h"

#include <cstdlib>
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

void RunApplication(HINSTANCE instance) {
    // Remove asks the user and reports a failed module through these.
    RemovalTool::RemovalPrompts prompts;
    prompts.showConfirmableError = [](unsigned long code) { return ShowConfirmableErrorPopup(code); };
    prompts.sendBugReport = [](std::wstring description, std::wstring version, std::wstring attachment) {
        SendBugReport(std::move(description), std::move(version), std::move(attachment));
    };
    RemovalTool::SetRemovalPrompts(std::move(prompts));

    GetViewHolder().SetInstance(instance);
    GetViewHolder().Init();
    auto loop = GetViewHolder().GetGuiLoop();
    loop->Run();
    loop.reset();
    // The window is gone; a Find or Remove still under way finishes its current work (msiexec
    // runs to its end, files are not left half deleted) before the process ends.
    if (auto mainFrame = GetViewHolder().GetMainFrame()) mainFrame->WaitForWorkers();
}

}  // namespace App
