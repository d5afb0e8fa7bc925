// Remembers where a view's window was and whether it was maximised, in a file written on every
// close and read on every attach.
#pragma once

#include "gui/Interfaces.h"

#include <windows.h>

#include <string>

namespace GuiFramework {

class HtmlWindowPlacementStrategy : public IHtmlViewStrategy {
public:
    // The saved record: the restored rectangle in workspace coordinates and the maximised flag.
    struct Placement {
        RECT rect = {};
        bool maximized = false;
    };

    // Creates the missing folders of the file's parent path; throws boost's file-system error.
    explicit HtmlWindowPlacementStrategy(const std::wstring& filePath);

    int GetPriority() override { return 0; }
    // Saves on WM_CLOSE and never marks it handled.
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;
    bool OnMouse(HWND, KitElement, KitMouseParams*) override { return false; }
    // Restores the saved placement, or centres the minimal size in the work area.
    bool OnAttach(HWND window) override;

    // True when the whole record was read; fields already read stay in the record.
    bool Load(Placement& placement);
    // Failures are dropped silently.
    void Save(HWND window);

    // The file format on its own (a boost binary archive holding one record).
    static void Write(std::ostream& stream, const Placement& placement);
    static void Read(std::istream& stream, Placement& placement);

private:
    std::wstring filePath;
};

}  // namespace GuiFramework
