// Version texts and the rows of found modules, with the Manager rule of the 2016-2018 editions.
#include <gtest/gtest.h>

#include "finder/Version.h"

namespace {

using RemovalTool::Version;

// A failing case is labelled with its text narrowed character by character to a std::string.
TEST(Version, ParsesFourNumbersWithAnySeparators) {
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"19.0.13.68", L"19.0.13.68"},
        {L"07.1.0.200", L"7.1.0.200"},
        {L"1-2-3-4", L"1.2.3.4"},
        {L"19.0.13", L"0.0.0.0"},
        {L"19.0.13.68.1", L"0.0.0.0"},
        {L" 19.0.13.68", L"0.0.0.0"},
        {L"19.0.13.68 ", L"0.0.0.0"},
        {L"", L"0.0.0.0"},
        {L"a.b.c.d", L"0.0.0.0"},
        {L"1234567", L"1234567.0.0.0"},         // digits serve as separators; the stream reads on
        {L"1 2 3 4", L"1.3.0.0"},               // the separator read skips the blank first
        {L"99999999999.1.2.3", L"4294967295.0.0.0"},  // too big: the reading stops there
        {L"4294967295.0.0.1", L"4294967295.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.text).ToString(), c.expected) << std::string(c.text, c.text + wcslen(c.text));
    }
}

// Parts are read by position, and a leading zero in a part is dropped.
TEST(Version, PartsByPosition) {
    const Version v(L"14.2.0.5");
    EXPECT_EQ(v.major, 14u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.build, 0u);
    EXPECT_EQ(v.revision, 5u);
    EXPECT_EQ(Version().ToString(), L"0.0.0.0");
}

// Version texts by product code, standing in for the installer in this table.
std::wstring FakeVersionOf(const std::wstring& code) {
    if (code == L"{MAIN}") return L"19.0.13.68";
    if (code == L"{MGR14}") return L"14.2.0.5";
    if (code == L"{MGR15}") return L"15.0.1.3";
    return L"";  // unreadable
}

// The Manager row (key 4) is added only when the major number of its version equals expectedMajor:
// {MGR15} with 14 is left out, and so is an unreadable version, which parses as 0. The main row is
// always added.
TEST(FoundProducts, ManagerRowOnlyWithTheEditionsMajorVersion) {
    const ModuleMap names = {{0, L"Main module"}, {1, L"OCR module"}, {4, L"PDF Vexlo 2016 Manager"}, {5, L""}};
    const struct {
        const wchar_t* managerCode;
        std::uint32_t expectedMajor;
        bool listed;
    } cases[] = {
        {L"{MGR14}", 14, true},
        {L"{MGR15}", 14, false},
        {L"{UNREADABLE}", 14, false},
        {L"{MGR15}", 15, true},
    };
    for (const auto& c : cases) {
        const std::map<int, std::wstring> found = {{0, L"{MAIN}"}, {4, c.managerCode}};
        FoundProductList rows;
        // Starts at the opposite of the expected value, so the check passes only if the call
        // writes it.
        bool matches = !c.listed;  // must be overwritten
        RemovalTool::AppendFoundProducts(found, names, c.expectedMajor, rows, matches, &FakeVersionOf);
        EXPECT_EQ(matches, c.listed);
        // The main row plus, only when listed, the Manager row.
        ASSERT_EQ(rows.size(), c.listed ? 2u : 1u);
        EXPECT_EQ(rows[0], (FoundProductRow{L"Main module", L"{MAIN}", L"19.0.13.68"}));
        if (c.listed) {
            EXPECT_EQ(rows[1][0], L"PDF Vexlo 2016 Manager");
        }
    }
}

TEST(FoundProducts, AppendsInKeyOrderAndSkipsUnknownKeys) {
    const ModuleMap names = {{0, L"Main module"}, {1, L"Edit module"}, {3, L"Main module X64"}};
    // std::map visits keys 0, 2, 3; key 2 has no name and yields no row.
    const std::map<int, std::wstring> found = {{3, L"{X}"}, {0, L"{MAIN}"}, {2, L"{NOT-NAMED}"}};
    FoundProductList rows = {{L"earlier", L"row", L"1.0.0.0"}};
    bool matches = true;
    // With no key 4 there is no Manager to compare, so expectedMajor 0 decides nothing.
    RemovalTool::AppendFoundProducts(found, names, 0, rows, matches, &FakeVersionOf);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], L"earlier");
    EXPECT_EQ(rows[1], (FoundProductRow{L"Main module", L"{MAIN}", L"19.0.13.68"}));
    EXPECT_EQ(rows[2], (FoundProductRow{L"Main module X64", L"{X}", L"0.0.0.0"}));
    EXPECT_TRUE(matches);  // no Manager examined
}

// Uses the real lookup: both an empty code and a code the installer does not know give an empty
// text.
TEST(FoundProducts, VersionOfUnknownProductIsEmpty) {
    EXPECT_EQ(RemovalTool::GetProductVersionString(L""), L"");
    EXPECT_EQ(RemovalTool::GetProductVersionString(L"{00000000-1111-2222-3333-444444444444}"), L"");
}

}  // namespace
