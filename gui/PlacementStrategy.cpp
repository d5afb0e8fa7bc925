/*
 * Stores a window's restored rectangle and maximised flag as a boost binary archive and puts the
 * window back from it. Save runs on WM_CLOSE and writes the record. OnAttach reads it back and
 * keeps it only if its width lies between the kit's minimum content width and the work-area width
 * and it overlaps the work area; otherwise it centres the minimum size. The field order in the
 * serialize functions is the file format, so reordering them makes older files unreadable.
 */
#include "gui/PlacementStrategy.h"

#include "gui/AnsiText.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/serialization/serialization.hpp>

#include <fstream>

namespace boost {
namespace serialization {

// RECT is saved as its own class.
template <class Archive>
void serialize(Archive& archive, RECT& rect, const unsigned int) {
    archive & rect.left;
    archive & rect.top;
    archive & rect.right;
    archive & rect.bottom;
}

template <class Archive>
void serialize(Archive& archive, GuiFramework::HtmlWindowPlacementStrategy::Placement& placement,
               const unsigned int) {
    archive & placement.rect;
    archive & placement.maximized;
}

}  // namespace serialization
}  // namespace boost

namespace GuiFramework {

// A bare file name has an empty parent, and nothing is created.
HtmlWindowPlacementStrategy::HtmlWindowPlacementStrategy(const std::wstring& filePath) : filePath(filePath) {
    const boost::filesystem::path parent = boost::filesystem::path(filePath).parent_path();
    if (!parent.empty()) boost::filesystem::create_directories(parent);
}

void HtmlWindowPlacementStrategy::Write(std::ostream& stream, const Placement& placement) {
    boost::archive::binary_oarchive archive(stream);
    archive << placement;
}

void HtmlWindowPlacementStrategy::Read(std::istream& stream, Placement& placement) {
    boost::archive::binary_iarchive archive(stream);
    archive >> placement;
}

// Returns 0 without touching handled, so the view still does its own close handling.
LRESULT HtmlWindowPlacementStrategy::OnMessage(HWND window, UINT message, WPARAM, LPARAM, BOOL*) {
    if (message == WM_CLOSE) Save(window);
    return 0;
}

// A missing file answers false, and so does an archive exception, such as one from a truncated
// file.
bool HtmlWindowPlacementStrategy::Load(Placement& placement) {
    try {
        std::ifstream file(ToAnsi(filePath), std::ios::binary);
        if (!file) return false;
        Read(file, placement);
        return true;
    } catch (...) {
        return false;
    }
}

void HtmlWindowPlacementStrategy::Save(HWND window) {
    // The flag is taken before the window is restored, so it still records the maximised state.
    const bool maximized = ::IsZoomed(window) != FALSE;
    if (maximized) ::ShowWindow(window, SW_RESTORE);
    WINDOWPLACEMENT current = {};
    current.length = sizeof current;
    ::GetWindowPlacement(window, &current);
    Placement placement;
    placement.rect = current.rcNormalPosition;
    placement.maximized = maximized;
    try {
        std::ofstream file(ToAnsi(filePath), std::ios::binary | std::ios::trunc);
        if (!file) return;
        Write(file, placement);
    } catch (...) {
        // Nothing is reported: the next attach reads the previous file, or none.
    }
}

bool HtmlWindowPlacementStrategy::OnAttach(HWND window) {
    Placement placement;
    // The result is ignored, so on failure the record keeps zero or partly read values. A
    // zero-width rectangle never overlaps the work area, so it is replaced by the centred one.
    Load(placement);
    const int minWidth = KitMinContentWidth(window);
    const int minHeight = KitMinContentHeight(window, minWidth);
    RECT workArea = {};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    const int areaWidth = workArea.right - workArea.left;
    const int areaHeight = workArea.bottom - workArea.top;

    RECT rect = placement.rect;
    const auto width = static_cast<unsigned long>(rect.right - rect.left);  // a negative width is too large
    const RECT area = {0, 0, areaWidth, areaHeight};
    RECT overlap = {};
    const bool usable = width >= static_cast<unsigned long>(minWidth) &&
                        width <= static_cast<unsigned long>(areaWidth) && ::IntersectRect(&overlap, &rect, &area);
    if (!usable) {
        // Example: a 1920 by 1040 work area and a minimum of 800 by 600 give 560, 220, 1360, 820.
        // Height is never checked.
        rect.left = (areaWidth - minWidth) / 2;
        rect.top = (areaHeight - minHeight) / 2;
        rect.right = rect.left + minWidth;
        rect.bottom = rect.top + minHeight;
    }
    WINDOWPLACEMENT restored = {};
    restored.length = sizeof restored;
    restored.flags = 0;
    // When not maximised, the window gets its place but stays hidden.
    restored.showCmd = placement.maximized ? SW_SHOWMAXIMIZED : SW_HIDE;
    restored.rcNormalPosition = rect;
    ::SetWindowPlacement(window, &restored);
    ::SetForegroundWindow(window);
    return false;
}

}  // namespace GuiFramework
