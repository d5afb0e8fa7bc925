/*
 * Maps a Windows Installer exit code to its text by a binary search over a table kept sorted by
 * code; any code not in the table gives an empty string, and the callers then use their own
 * generic text.
 */
#include "app/MsiErrorText.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the table: an exit code and the text that the popups show for it.
struct CodeText {
    unsigned long code;
    const wchar_t* text;
};

// Sorted by code.
const CodeText kTexts[] = {
    {1601, L"The Windows Installer Service could not be accessed. This can occur if the Windows Installer is not correctly installed."},
    {1603, L"Fatal error during installation."},
    {1604, L"Installation suspended, incomplete."},
    {1605, L"This action is only valid for products that are currently installed."},
    {1612, L"The installation source for this product is not available. Verify that the source exists and that you can access it."},
    {1613, L"You must install a Windows service pack that contains a newer version of the Windows Installer service."},
    {1618, L"Another installation is already in progress. Complete that installation before proceeding with this install."},
    {1619, L"This installation package could not be opened."},
    {1620, L"This installation package could not be opened."},
    {1623, L"The language of this installation package is not supported by your system."},
    {1625, L"This installation is forbidden by system policy. Contact your system administrator."},
    {1631, L"The Windows Installer service failed to start. Contact your support personnel."},
    {1632, L"The Temp folder is on a drive that is full or is inaccessible."},
    {1633, L"This installation package is not supported by this processor type."},
    {1635, L"This update package could not be opened."},
    {1636, L"This update package could not be opened."},
    {1637, L"This update package cannot be processed by the Windows Installer service."},
    {1638, L"Another version of this product is already installed."},
    {1641, L"The requested operation completed successfully. The system will be restarted so the changes can take effect."},
    {1643, L"The update package is not permitted by software restriction policy."},
    {1644, L"One or more customizations are not permitted by software restriction policy."},
    {1645, L"The Windows Installer does not permit installation from a Remote Desktop Connection."},
};

}  // namespace

// std::lower_bound needs the table in ascending order of code: a row added out of order can be
// missed.
std::wstring GetMsiErrorText(unsigned long code) {
    const auto found = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                                        [](const CodeText& entry, unsigned long c) { return entry.code < c; });
    // lower_bound returns the first row whose code is not below the one asked for, so the row must
    // still match exactly. For 1602 it lands on 1603 and gives ""; for 1700 it reaches the end and
    // gives "".
    return found != std::end(kTexts) && found->code == code ? found->text : L"";
}
