// The creation record copied into every view.
#pragma once

#include "gui/Interfaces.h"

#include <windows.h>

#include <memory>

// A plain aggregate whose members all start null; copies share the loop, storage and localizers
// through their shared pointers, while the handles are copied as values.
struct HtmlViewContext {
    HINSTANCE instance = nullptr;
    std::shared_ptr<GuiFramework::IGuiLoop> guiLoop;
    std::shared_ptr<GuiFramework::IStorage> storage;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HICON smallIcon = nullptr;
    std::shared_ptr<GuiFramework::ILocalizer> localizer;          // optional
    std::shared_ptr<GuiFramework::IHtmlLocalizer> htmlLocalizer;  // optional
};
