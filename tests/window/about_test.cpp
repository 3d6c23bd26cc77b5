// The about dialog on a real dialog of the platform: the lines it writes, the
// page it shows, the picture and the text of each page, and how it closes.
//
// A dialog hook sends the dialog its commands inside the modal run, one
// script per opening; an opening without a script is closed with OK and
// counted.
#include "window/about.h"
#include "platform/faults.h"
#include "platform/win.h"
#include "tests/support/capture.h"
#include "tests/support/pm.h"
#include "window/pictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// What the dialog shows after one command.
struct Seen {
    MRESULT result;     // of the command
    int page;           // pageIndex
    HBITMAP hbm;        // the page's picture
    std::string text;   // the page-text control's text
    bool open;          // shown; a dismissed dialog is hidden at once
};

struct Driver {
    std::vector<std::vector<ULONG>> scripts;   // commands, one list per opening
    std::vector<Seen> opened;                  // what each opening showed first
    std::vector<Seen> seen;                    // after each command, all openings in order
    HWND hwndDlg = 0;                          // the last opening's dialog
    HWND hwndPict = 0;                         // its picture control
    int unscripted = 0;
};

std::string descText(HWND hwndDlg)
{
    char buf[1024] = {};
    WinQueryWindowText(WinWindowFromID(hwndDlg, IDC_DESC), sizeof buf, buf);
    return buf;
}

bool shown(HWND hwnd)
{
    SWP swp = {};
    return WinQueryWindowPos(hwnd, &swp) && (swp.fl & SWP_SHOW);
}

Seen look(HWND hwndDlg, MRESULT result)
{
    return {result, pageIndex, pageTable[pageIndex].hbm, descText(hwndDlg), shown(hwndDlg)};
}

void drive(HWND hwndDlg, void *arg)
{
    Driver *d = static_cast<Driver *>(arg);
    d->hwndDlg = hwndDlg;
    d->hwndPict = WinWindowFromID(hwndDlg, IDC_PICT);
    size_t n = d->opened.size();
    d->opened.push_back(look(hwndDlg, 0));
    if (n >= d->scripts.size()) {
        d->unscripted++;
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        return;
    }
    for (ULONG command : d->scripts[n]) {
        MRESULT result = WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(command), MPVOID);
        d->seen.push_back(look(hwndDlg, result));
    }
}

std::string hex(ULONG handle)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", handle);
    return buf;
}

// The texts of the five pages, as the string table joins them.
const std::string pageTexts[ABOUT_PAGES] = {
    "pollnap v1.03\nHamster checks your mail box\n\tHe is 'KUMBO'\n\tgolden hamster, male\n",
    "Usually, he is sleeping, and occationally wakes up and checks your mail box.",
    "Checking mail box\nIf nothing found, he sleeps again.\n",
    "He found mail.\nPlease praise him with mouse.",
    "He is angry with trouble.\nPlease calm down him with mouse.",
};

// The string ids of each page and the lengths loadDesc reports for them.
const std::vector<std::pair<int, int>> pageStrings[ABOUT_PAGES] = {
    {{100, 14}, {101, 29}, {102, 15}, {103, 22}},
    {{150, 29}, {151, 47}},
    {{200, 18}, {201, 35}},
    {{250, 15}, {251, 29}},
    {{300, 26}, {301, 32}},
};

class AboutDialog : public PmTest {
protected:
    void SetUp() override
    {
        PmTest::SetUp();
        ASSERT_EQ(loadPictures(hab), 1);
        PlatformSetDialogHook(drive, &driver);
    }
    void TearDown() override
    {
        PlatformSetDialogHook(nullptr, nullptr);
        freePictures();
        PmTest::TearDown();
    }
    HBITMAP pagePicture(int page)
    {
        const HBITMAP hbms[ABOUT_PAGES] = {pictures.hbmMail, pictures.hbmWait, pictures.hbmPoll,
                                           pictures.hbmMail, pictures.hbmFail};
        return hbms[page];
    }
    // The lines of showing page `page` in the dialog that was opened.
    Lines pageLines(int page)
    {
        Lines lines = {"loadPict - hwndPict " + hex(driver.hwndPict) + ", hbm " + hex(pagePicture(page))};
        for (auto [id, len] : pageStrings[page])
            lines.push_back("loadDesc idx " + std::to_string(id) + " len " + std::to_string(len));
        return lines;
    }
    Lines closeLines() { return {"loadPict - hwndPict " + hex(driver.hwndPict) + ", hbm 00000000"}; }
    Driver driver;
};

// The dialog's result and the lines it wrote.
struct Opened {
    int result;
    Lines lines;
};

Opened openAbout()
{
    StdoutCapture out;
    int result = runAboutDialog(NULLHANDLE);
    return {result, out.lines()};
}

void append(Lines &to, const Lines &lines) { to.insert(to.end(), lines.begin(), lines.end()); }

}  // namespace

// Opening: the first page, its lines in order; OK: the picture control lets
// go of the picture and the dialog closes.
TEST_F(AboutDialog, OpenAndClose)
{
    driver.scripts = {{DID_OK}};
    Opened run = openAbout();
    EXPECT_EQ(run.result, 1);
    Lines expected = {"pageInit"};
    append(expected, pageLines(0));
    append(expected, closeLines());
    EXPECT_EQ(run.lines, expected);
    ASSERT_EQ(driver.opened.size(), 1u);
    EXPECT_EQ(driver.opened[0].page, 0);
    EXPECT_EQ(driver.opened[0].hbm, pictures.hbmMail);
    EXPECT_EQ(driver.opened[0].text, pageTexts[0]);
    EXPECT_NE(driver.hwndPict, 0u);
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].result, 0u);
    EXPECT_TRUE(driver.opened[0].open);
    EXPECT_FALSE(driver.seen[0].open);
    EXPECT_EQ(driver.unscripted, 0);
    EXPECT_EQ(PlatformActiveDialog(), 0u);
}

namespace {

// Commands in one opening, and the page after each.
struct CommandCase {
    const char *what;
    std::vector<ULONG> commands;
    std::vector<int> pages;   // after each command; -1: the dialog has closed
};

const CommandCase commandCases[] = {
    {"more five times comes back to the first page", {61, 61, 61, 61, 61, 1}, {1, 2, 3, 4, 0, -1}},
    {"Cancel closes as OK does", {61, 2}, {1, -1}},
    {"other commands change nothing", {61, 0, 3, 31, 60, 62, 63, 0xFFFF, 1}, {1, 1, 1, 1, 1, 1, 1, 1, -1}},
};

}  // namespace

TEST_F(AboutDialog, Commands)
{
    for (const CommandCase &c : commandCases) {
        SCOPED_TRACE(c.what);
        driver = Driver{};
        driver.scripts = {c.commands};
        Opened run = openAbout();
        EXPECT_EQ(run.result, 1);
        Lines expected = {"pageInit"};
        append(expected, pageLines(0));
        ASSERT_EQ(driver.seen.size(), c.commands.size());
        int page = 0;
        for (size_t i = 0; i < c.commands.size(); i++) {
            SCOPED_TRACE("command " + std::to_string(c.commands[i]));
            const Seen &s = driver.seen[i];
            EXPECT_EQ(s.result, 0u);
            if (c.pages[i] < 0) {
                EXPECT_FALSE(s.open) << "still open";
                append(expected, closeLines());
                continue;
            }
            EXPECT_TRUE(s.open) << "closed";
            EXPECT_EQ(s.page, c.pages[i]);
            EXPECT_EQ(s.hbm, pagePicture(c.pages[i]));
            EXPECT_EQ(s.text, pageTexts[c.pages[i]]);
            if (c.pages[i] != page) {
                expected.push_back("pageNext");
                append(expected, pageLines(c.pages[i]));
                page = c.pages[i];
            }
        }
        EXPECT_EQ(run.lines, expected);
        EXPECT_EQ(driver.unscripted, 0);
    }
}

// Closed on page 3, the next opening shows page 0 again.
TEST_F(AboutDialog, EveryOpeningStartsAtTheFirstPage)
{
    driver.scripts = {{61, 61, 61, 1}, {1}};
    EXPECT_EQ(runAboutDialog(NULLHANDLE), 1);
    ASSERT_EQ(driver.seen.size(), 4u);
    EXPECT_EQ(driver.seen[2].page, 3);
    EXPECT_EQ(driver.seen[2].hbm, pictures.hbmMail);
    EXPECT_EQ(driver.seen[2].text, pageTexts[3]);
    Opened run = openAbout();
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(driver.opened.size(), 2u);
    EXPECT_EQ(driver.opened[1].page, 0);
    EXPECT_EQ(driver.opened[1].text, pageTexts[0]);
    Lines expected = {"pageInit"};
    append(expected, pageLines(0));
    append(expected, closeLines());
    EXPECT_EQ(run.lines, expected);
}

// The dialog sits near the pointer, as the setup dialog does.
TEST_F(AboutDialog, NearThePointer)
{
    PlatformSetTestDesktop(1024, 768);
    PlatformSetTestPointer(300, 200);
    SWP pos = {};
    PlatformSetDialogHook(
        [](HWND hwndDlg, void *arg) {
            WinQueryWindowPos(hwndDlg, static_cast<SWP *>(arg));
            WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        },
        &pos);
    EXPECT_EQ(runAboutDialog(NULLHANDLE), 1);
    EXPECT_GT(pos.cx, 0);
    EXPECT_EQ(pos.x, 300 - pos.cx / 10);
    EXPECT_EQ(pos.y, 200 - pos.cy * 4 / 5);
}

// A dialog that cannot be made still counts as closed.
TEST_F(AboutDialog, NoDialog)
{
    PlatformSetFault("resource", IDD_ABOUT);
    Opened run = openAbout();
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.lines, Lines{});
    EXPECT_TRUE(driver.opened.empty());
}
