// Dialogs built from the program's templates: the controls where the
// templates put them, the modal run and its ending, the controls' messages,
// and the string table. A test drives a dialog from the dialog hook, which
// runs inside the dialog's modal run once it shows.
#include "platform/testing/faults.h"
#include "platform/gpi.h"
#include "platform/win.h"
#include "tests/pictures/paint.h"
#include "tests/support/pm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Numbers expected in the cls that PlatformQueryControl reports for a control; the rows of
// templateCases are written with them.
#define CLASS_BUTTON     3u
#define CLASS_STATIC     5u
#define CLASS_ENTRYFIELD 6u
#define CLASS_LISTBOX    7u
#define CLASS_MLE        10u
#define CLASS_SPINBUTTON 32u

// What the test's dialog procedure saw.
struct Seen {
    std::vector<ULONG> messages;       // every message, in order
    std::vector<ULONG> commands;       // the command ids of WM_COMMAND
    // Starts as true so that a dialog whose WM_INITDLG never arrives fails the test that expects
    // false here.
    bool visibleAtInit = true;
    MPARAM createParams = 0;
};
// Filled by testProc and read by the tests after the run, and in some cases by drive during it.
// SetUp empties it, so nothing carries over from one test to the next.
Seen seen;
std::function<void(HWND)> drive;       // runs once the dialog shows
// The test's own handling of a message before the default procedure; true
// when it has answered.
std::function<bool(HWND, ULONG, MPARAM, MPARAM)> handle;

// Records first and answers second, so a message that handle swallows still shows up in seen. When
// handle returns true the answer is 0 and WinDefDlgProc never sees the message; that is how a test
// can ignore a command or end the dialog in its own way.
MRESULT testProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    seen.messages.push_back(msg);
    if (msg == WM_INITDLG) {
        SWP swp;
        WinQueryWindowPos(hwnd, &swp);
        seen.visibleAtInit = (swp.fl & SWP_SHOW) != 0;
        seen.createParams = mp2;
    }
    if (msg == WM_COMMAND) seen.commands.push_back(SHORT1FROMMP(mp1));
    if (handle && handle(hwnd, msg, mp1, mp2)) return 0;
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The hook is a plain function with a data pointer and cannot be a capturing lambda, so this one
// forwards to the global drive. With no drive set it does nothing, and something else has to end
// the dialog.
void runDriver(HWND hwnd, void *)
{
    if (drive) drive(hwnd);
}

// The base is a parameter so that the same preparation serves plain TEST_F tests and those that
// take their cases from TestWithParam. Because the base depends on it, inherited members have to
// be named through PmFixture<Base>.
template <class Base = ::testing::Test>
class DialogFixture : public PmFixture<Base> {
protected:
    // The base prepares the window system first. The font metrics are fixed because dialog units
    // come from the font: a quarter of the width 8 and an eighth of the height 16 are both 2
    // pixels, so the pixel figures in templateCases hold whatever fonts the machine has.
    void SetUp() override
    {
        PmFixture<Base>::SetUp();
        seen = {};
        drive = nullptr;
        handle = nullptr;
        PlatformSetDialogHook(runDriver, nullptr);
        // A horizontal unit is 2 pixels, and so is a vertical one.
        PlatformSetDialogFontMetrics(8, 16);
    }
    // Takes the hook away and drops the replaced resources before the base tears down, so that a
    // later test finds the real templates and strings again.
    void TearDown() override
    {
        PlatformSetDialogHook(nullptr, nullptr);
        PlatformClearTestResources();
        PmFixture<Base>::TearDown();
    }
    // Blocks until the dialog has ended and gives back the value passed to WinDismissDlg, or
    // DID_ERROR when no dialog could be built. Because it blocks, drive and handle may capture a
    // test's local variables by reference.
    ULONG run(ULONG idDlg, HWND owner = NULLHANDLE, void *params = nullptr)
    {
        return WinDlgBox(HWND_DESKTOP, owner, testProc, NULLHANDLE, idDlg, params);
    }
};

typedef DialogFixture<> Dialog;

// Asks for index 0, 1, 2 and so on until the query fails. The order is that of the template, which
// the tests rely on when they use fixed indexes such as c[7].
std::vector<PLATFORMCONTROL> controlsOf(HWND hwndDlg)
{
    std::vector<PLATFORMCONTROL> all;
    PLATFORMCONTROL info;
    for (ULONG i = 0; PlatformQueryControl(hwndDlg, i, &info); i++) all.push_back(info);
    return all;
}

// Also checks that the returned length agrees with the NUL in the buffer, so each use tests
// WinQueryWindowText as well. Texts of more than 255 bytes do not fit.
std::string textOf(HWND hwnd)
{
    char buf[256];
    LONG n = WinQueryWindowText(hwnd, sizeof buf, buf);
    EXPECT_EQ(n, LONG(strlen(buf)));
    return buf;
}

/* Templates */

struct ExpectedControl {
    // The static controls that no code addresses all carry the id 0xFFFF, so an id does not
    // identify a row; the rows are matched by position.
    ULONG cls;
    ULONG id;
    // Compared as a whole. In the rows below, bit 0x20000 is set exactly where tabStop is true, so
    // the two have to be changed together.
    ULONG style;
    LONG x, y, cx, cy;         // pixels in the dialog, lower-left origin
    bool tabStop;
};

struct TemplateCase {
    const char *name;
    ULONG idDlg;
    const char *title;
    // Pixels after scaling by 2, so a template width of 220 units is expected as 440.
    LONG cx, cy;               // the dialog's size, pixels
    std::vector<ExpectedControl> controls;
    std::vector<ULONG> tabOrder;   // control ids
};

// GoogleTest finds this overload by argument type and prints the case's name in messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const TemplateCase &c, std::ostream *os) { *os << c.name; }

// The order of rows in each case is the order of the controls in the template, and other tests
// index by it: in Setup the fields 32 to 35 are at 5 to 8, in About the MLE is at 1.
const TemplateCase templateCases[] = {
    {"Setup", 30, "Check Mail - setup", 440, 176,
     {
         {CLASS_STATIC, 0xFFFF, 0x80000003, 8, 80, 40, 40, false},   // the icon, at its own size
         {CLASS_STATIC, 0xFFFF, 0x80010001, 72, 108, 96, 16, false},
         {CLASS_STATIC, 0xFFFF, 0x80010001, 72, 84, 96, 16, false},
         {CLASS_STATIC, 0xFFFF, 0x80010001, 72, 60, 96, 16, false},
         {CLASS_STATIC, 0xFFFF, 0x80010001, 72, 36, 96, 16, false},
         {CLASS_ENTRYFIELD, 32, 0x80020004, 172, 108, 176, 16, true},
         {CLASS_ENTRYFIELD, 33, 0x80020004, 172, 84, 176, 16, true},
         {CLASS_ENTRYFIELD, 34, 0x80020084, 172, 60, 176, 16, true},
         {CLASS_SPINBUTTON, 35, 0x80020015, 172, 32, 176, 16, true},
         {CLASS_BUTTON, DID_OK, 0x80020400, 40, 4, 80, 24, true},
         {CLASS_BUTTON, DID_CANCEL, 0x80020000, 140, 4, 80, 24, true},
         {CLASS_BUTTON, 31, 0x80020000, 240, 4, 80, 24, true},
         {CLASS_BUTTON, 36, 0x80020000, 340, 4, 88, 24, true},    // More...
         {CLASS_MLE, 37, 0x80000031, 8, 132, 424, 36, false},     // what Save did
     },
     {32, 33, 34, 35, DID_OK, DID_CANCEL, 31, 36}},
    {"About", 60, "Check Mail - about", 360, 136,
     {
         {CLASS_STATIC, 62, 0x80000004, 4, 32, 160, 128, false},
         {CLASS_MLE, 63, 0x80020033, 120, 32, 236, 100, true},
         {CLASS_BUTTON, DID_OK, 0x80020400, 4, 4, 80, 24, true},
         {CLASS_BUTTON, 61, 0x80020000, 276, 4, 80, 24, true},
     },
     {63, DID_OK, 61}},
    {"Folders", 70, "Check Mail - folders", 360, 300,
     {
         {CLASS_STATIC, 72, 0x80010001, 8, 272, 344, 16, false},
         {CLASS_LISTBOX, 71, 0x80020001, 8, 44, 344, 220, true},
         {CLASS_BUTTON, DID_OK, 0x80020400, 60, 8, 80, 24, true},
         {CLASS_BUTTON, DID_CANCEL, 0x80020000, 220, 8, 80, 24, true},
     },
     {71, DID_OK, DID_CANCEL}},
};

// A fixture of its own, because TEST_P needs a base that carries the parameter.
class Template : public DialogFixture<::testing::TestWithParam<TemplateCase>> {};

// What drive copies out of the running dialog. The checks come after the run, when the windows
// themselves are gone and can no longer be asked.
struct Found {
    std::string title;
    SWP frame = {};
    std::vector<PLATFORMCONTROL> controls;
    std::vector<SWP> positions;
    std::vector<HWND> tabOrder;
    bool beyondLast = false;   // a control past the last one was found
};

TEST_P(Template, BuildsItsControlsWhereTheTemplatePutsThem)
{
    const TemplateCase &c = GetParam();
    Found found;
    // Only gathers and then dismisses; the comparing is left until the modal run is over, so a
    // wrong control cannot keep the dialog open.
    drive = [&found](HWND hwnd) {
        found.title = textOf(hwnd);
        WinQueryWindowPos(hwnd, &found.frame);
        found.controls = controlsOf(hwnd);
        for (const PLATFORMCONTROL &info : found.controls) {
            // One position is added for each control, so positions[i] always belongs to
            // controls[i].
            SWP swp;
            WinQueryWindowPos(info.hwnd, &swp);
            found.positions.push_back(swp);
        }
        // Room for 32 handles, well above the eight tab stops of the largest template; the
        // returned count marks the end of the part that was filled.
        HWND order[32];
        found.tabOrder.assign(order, order + PlatformDialogTabOrder(hwnd, order, 32));
        WinDismissDlg(hwnd, 7);
    };
    // 7 is the id of no control in these templates, so this result can only be the value given to
    // WinDismissDlg.
    EXPECT_EQ(run(c.idDlg), 7u);
    EXPECT_EQ(found.title, c.title);
    EXPECT_EQ(found.frame.cx, c.cx);
    EXPECT_EQ(found.frame.cy, c.cy);
    // Has to stop the test on a difference, since the loop below indexes found by the size of the
    // expected list.
    ASSERT_EQ(found.controls.size(), c.controls.size());
    for (size_t i = 0; i < c.controls.size(); i++) {
        const ExpectedControl &e = c.controls[i];
        const PLATFORMCONTROL &f = found.controls[i];
        const SWP &p = found.positions[i];
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_EQ(f.cls, e.cls);
        EXPECT_EQ(f.id, e.id);
        EXPECT_EQ(f.style, e.style);
        EXPECT_TRUE(f.visible);
        EXPECT_EQ(bool(f.tabStop), e.tabStop);
        EXPECT_EQ(p.x, e.x);
        EXPECT_EQ(p.y, e.y);
        EXPECT_EQ(p.cx, e.cx);
        EXPECT_EQ(p.cy, e.cy);
    }
    // Turns the window handles into ids by means of the copied control list, as the windows are
    // already destroyed. A handle that belongs to no listed control adds nothing, which leaves the
    // list short and fails the comparison.
    std::vector<ULONG> tabIds;
    for (HWND h : found.tabOrder)
        for (const PLATFORMCONTROL &f : found.controls)
            if (f.hwnd == h) tabIds.push_back(f.id);
    EXPECT_EQ(tabIds, c.tabOrder);
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Templates, Template, ::testing::ValuesIn(templateCases),
                         [](const auto &row) { return std::string(row.param.name); });

// The kinds of control show what their styles ask for.
TEST_F(Dialog, SetupControlsHaveTheirFlags)
{
    std::vector<PLATFORMCONTROL> c;
    std::vector<std::string> texts;
    // Handles for the ids 32 to 35, looked up one by one to be compared with the handles from the
    // enumeration.
    HWND byId[4] = {};
    drive = [&](HWND hwnd) {
        c = controlsOf(hwnd);
        for (const PLATFORMCONTROL &info : c) texts.push_back(textOf(info.hwnd));
        for (ULONG i = 0; i < 4; i++) byId[i] = WinWindowFromID(hwnd, 32 + i);
        WinDismissDlg(hwnd, DID_OK);
    };
    // The result and the count are asserted first because the checks below use fixed indexes up to
    // 13.
    ASSERT_EQ(run(30), ULONG(DID_OK));
    ASSERT_EQ(c.size(), 14u);
    EXPECT_EQ(c[0].shownCx, 40);   // the program's icon
    EXPECT_EQ(c[0].shownCy, 40);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "Server", "User", "Password", "Interval", "", "", "",
                                               "0", "OK", "Cancel", "Save", "More...", ""}));
    EXPECT_FALSE(c[12].isDefault);
    EXPECT_FALSE(c[5].unreadable);
    EXPECT_FALSE(c[6].unreadable);
    // Index 7 is field 34, the password: its style 0x80020084 differs from the 0x80020004 of its
    // two neighbours, and it alone of the three must hide its text.
    EXPECT_TRUE(c[7].unreadable);
    EXPECT_TRUE(c[8].alignRight);
    EXPECT_TRUE(c[9].isDefault);
    EXPECT_FALSE(c[10].isDefault);
    EXPECT_FALSE(c[11].isDefault);
    // Both ways of reaching a control must lead to the same window: id 32 to index 5, up to id 35
    // at index 8.
    for (ULONG i = 0; i < 4; i++) EXPECT_EQ(byId[i], c[5 + i].hwnd);
}

TEST_F(Dialog, AboutControlsHaveTheirFlags)
{
    std::vector<PLATFORMCONTROL> c;
    drive = [&](HWND hwnd) {
        c = controlsOf(hwnd);
        WinDismissDlg(hwnd, DID_OK);
    };
    ASSERT_EQ(run(60), ULONG(DID_OK));
    ASSERT_EQ(c.size(), 4u);
    // The size shown is that of the picture, 80 by 64, not that of the control, which is 160 by
    // 128.
    EXPECT_EQ(c[0].shownCx, 80);   // the MAIL picture, from its resource
    EXPECT_EQ(c[0].shownCy, 64);
    EXPECT_TRUE(c[1].readOnly);
    EXPECT_TRUE(c[1].wordWrap);
    EXPECT_TRUE(c[1].border);
    EXPECT_TRUE(c[1].tabMovesFocus);
    EXPECT_TRUE(c[2].isDefault);
    EXPECT_FALSE(c[3].isDefault);
}

/* Damaged templates */

std::vector<char> resourceBytes(const char *name)
{
    // The first call, without a buffer, only asks for the size. A missing or empty resource gives
    // an empty vector, so tests that cut or overwrite the bytes assert the size before doing so.
    LONG size = PlatformQueryResource(name, nullptr, 0);
    std::vector<char> bytes(size > 0 ? size : 0);
    if (size > 0) PlatformQueryResource(name, bytes.data(), size);
    return bytes;
}

// Writes the low n bytes of v, lowest first: 437 is 0x01B5, so two bytes at offset 4 become B5 01.
// The vector does not grow, so at + n must lie within it.
void putLE(std::vector<char> &b, size_t at, ULONG v, int n)
{
    for (int i = 0; i < n; i++) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// One way to spoil a good template, applied in place. Where an entry cuts or adds bytes and then
// rewrites the length at offset 0, the length agrees with the data again and the fault has to be
// noticed in the records themselves.
struct Damage {
    const char *name;
    std::function<void(std::vector<char> &)> apply;
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

// Offsets in the setup template: header 8 bytes; the frame's record at 8,
// its class at 8, its size at 16 and 18, its flags at 24, its title from 28;
// the first control's record behind the title's NUL at 47.
const Damage damages[] = {
    {"Empty", [](auto &b) { b.clear(); }},
    {"HeaderOnly", [](auto &b) { b.resize(8); }},
    {"CutInTheFrame", [](auto &b) { b.resize(20); }},
    {"CutInTheTitle", [](auto &b) { b.resize(35); }},
    {"CutInTheLastControl", [](auto &b) { b.resize(b.size() - 3); putLE(b, 0, ULONG(b.size()), 4); }},
    {"CutButLengthKept", [](auto &b) { b.resize(b.size() - 3); }},
    {"LengthBeyondTheData", [](auto &b) { putLE(b, 0, ULONG(b.size() + 1), 4); }},
    {"LengthShorterThanTheHeader", [](auto &b) { putLE(b, 0, 4, 4); }},
    {"BytesBehindTheLastControl", [](auto &b) { b.push_back(0); putLE(b, 0, ULONG(b.size()), 4); }},
    {"MoreControlsThanThere", [](auto &b) { putLE(b, 6, 13, 2); }},
    {"OtherCodePage", [](auto &b) { putLE(b, 4, 437, 2); }},
    {"FrameNotFirst", [](auto &b) { putLE(b, 8, 5, 2); }},
    {"FrameWithoutSize", [](auto &b) { putLE(b, 16, 0, 2); }},
    {"FrameBeyondAnyScreen", [](auto &b) { putLE(b, 18, 0xFFFF, 2); }},
    {"UnknownControlClass", [](auto &b) { putLE(b, 47, 0x77, 2); }},
    {"IconWithoutResource", [](auto &b) { b[47 + 16] = 'x'; }},
    {"NoNulAnywhere", [](auto &b) { for (size_t i = 28; i < b.size(); i++) if (!b[i]) b[i] = 'A'; }},
};

class Damaged : public DialogFixture<::testing::TestWithParam<Damage>> {};

// The damaged copy goes under the unused id 99. A refusal has to be complete: no message to the
// procedure, not even WM_INITDLG, no window left from a half-built dialog, and no dialog still
// counted as active.
TEST_P(Damaged, TemplateGivesAnErrorAndLeavesNothingBehind)
{
    std::vector<char> bytes = resourceBytes("dialog/30");
    // The damages write as far as offset 63 (47 + 16), so a template that failed to load must stop
    // the test before they touch the vector.
    ASSERT_GT(bytes.size(), 100u);
    GetParam().apply(bytes);
    PlatformSetTestResource("dialog/99", bytes.data(), LONG(bytes.size()));
    ULONG before = PlatformWindowCount();
    EXPECT_EQ(run(99), DID_ERROR);
    EXPECT_TRUE(seen.messages.empty());
    EXPECT_EQ(PlatformWindowCount(), before);
    EXPECT_EQ(PlatformActiveDialog(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Damages, Damaged, ::testing::ValuesIn(damages),
                         [](const auto &row) { return std::string(row.param.name); });

// The counterpart to the damages: the same copy under the same id builds when nothing is changed,
// so the errors above come from the damage and not from replacing the resource.
TEST_F(Dialog, TheUndamagedCopyStillBuilds)
{
    std::vector<char> bytes = resourceBytes("dialog/30");
    PlatformSetTestResource("dialog/99", bytes.data(), LONG(bytes.size()));
    drive = [](HWND hwnd) { WinDismissDlg(hwnd, 5); };
    EXPECT_EQ(run(99), 5u);
}

TEST_F(Dialog, MissingTemplateOrProcedureGivesAnError)
{
    // Five calls fail below for different reasons, and together they must leave the number of
    // windows as it was.
    ULONG before = PlatformWindowCount();
    EXPECT_EQ(run(98), DID_ERROR);
    // A null pointer with size -1 makes the resource count as missing, although the program has a
    // template 30. It lasts until TearDown.
    PlatformSetTestResource("dialog/30", nullptr, -1);
    EXPECT_EQ(run(30), DID_ERROR);
    // From here on template 60 is present, so the error comes from the missing procedure, then
    // from the module handle 0x1234, then from calling on another thread.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, nullptr, NULLHANDLE, 60, nullptr), DID_ERROR);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, testProc, 0x1234, 60, nullptr), DID_ERROR);
    ULONG fromWorker = 0;
    std::thread worker([&fromWorker] { fromWorker = WinDlgBox(HWND_DESKTOP, 0, testProc, NULLHANDLE, 60, nullptr); });
    // The join comes before fromWorker is read, so the two threads never use it at the same time.
    worker.join();
    EXPECT_EQ(fromWorker, DID_ERROR);
    EXPECT_TRUE(seen.messages.empty());
    EXPECT_EQ(PlatformWindowCount(), before);
}

/* The modal run */

TEST_F(Dialog, InitDlgComesBeforeTheDialogShowsAndDestroysItAfter)
{
    // Only its address matters: it goes in as the create parameter and must arrive unchanged as
    // the second parameter of WM_INITDLG.
    int params = 0;
    HWND dialog = 0;
    bool visibleWhileRunning = false;
    drive = [&](HWND hwnd) {
        // Kept beyond the run so that the destroyed window's handle can be tried afterwards.
        dialog = hwnd;
        SWP swp;
        WinQueryWindowPos(hwnd, &swp);
        visibleWhileRunning = swp.fl & SWP_SHOW;
        EXPECT_EQ(PlatformActiveDialog(), hwnd);
        // The dialog and its controls must both lead back to the anchor block that the fixture was
        // given.
        EXPECT_EQ(WinQueryAnchorBlock(hwnd), hab);
        EXPECT_EQ(WinQueryAnchorBlock(WinWindowFromID(hwnd, 32)), hab);
        WinDismissDlg(hwnd, DID_OK);
    };
    ULONG before = PlatformWindowCount();
    EXPECT_EQ(run(30, 0, &params), ULONG(DID_OK));
    ASSERT_FALSE(seen.messages.empty());
    EXPECT_EQ(seen.messages[0], ULONG(WM_INITDLG));
    EXPECT_FALSE(seen.visibleAtInit);
    EXPECT_EQ(seen.createParams, MPFROMP(&params));
    EXPECT_TRUE(visibleWhileRunning);
    EXPECT_EQ(PlatformWindowCount(), before);
    // A stale handle must be harmless: it has no anchor block, and a message sent to it is
    // answered with 0 instead of reaching testProc.
    EXPECT_EQ(WinQueryAnchorBlock(dialog), 0u);
    EXPECT_EQ(WinSendMsg(dialog, WM_USER, 0, 0), 0u);
    EXPECT_EQ(PlatformActiveDialog(), 0u);
}

TEST_F(Dialog, DismissedWhileInitialisingItNeverShows)
{
    bool driven = false;
    // Dismisses during WM_INITDLG and claims the message as answered. The run must then return 9
    // without showing the dialog, and so without calling the hook that would set driven.
    handle = [](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg == WM_INITDLG) WinDismissDlg(hwnd, 9);
        return msg == WM_INITDLG;
    };
    drive = [&](HWND) { driven = true; };
    EXPECT_EQ(run(60), 9u);
    EXPECT_FALSE(driven);
}

// The procedure gets what is sent to the dialog, and the dialog's thread
// keeps dispatching what was posted to its other windows.
TEST_F(Dialog, PostedMessagesReachOtherWindowsWhileADialogRuns)
{
    // Static because the window procedure below is a lambda converted to a plain function pointer,
    // which cannot capture. It is reset by hand since a static keeps its value when the test is
    // repeated.
    static int otherGot;
    otherGot = 0;
    FRAMECDATA fcd = {10, 0, 0, 0};
    HWND other = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "other", 0, 0, 0, 10, 10, 0, HWND_TOP, 0, &fcd, nullptr);
    // Takes over the window entirely: every message is answered with 0 and only WM_USER + 1 is
    // counted.
    WinSubclassWindow(other, [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg == WM_USER + 1) otherGot++;
        return 0;
    });
    int gotAtEnd = -1;
    // WM_USER + 2 is the marker that ends the dialog. The count is taken at that moment, so
    // messages delivered only after the dialog has closed would not be included.
    handle = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg != WM_USER + 2) return false;
        gotAtEnd = otherGot;
        WinDismissDlg(hwnd, DID_OK);
        return true;
    };
    drive = [other](HWND hwnd) {
        // Twenty messages go to the other window and then the marker to the dialog. The queue
        // keeps its order, so all twenty must have been dispatched when the marker arrives, which
        // makes gotAtEnd exactly 20.
        for (int i = 0; i < 20; i++) WinPostMsg(other, WM_USER + 1, 0, 0);
        WinPostMsg(hwnd, WM_USER + 2, 0, 0);   // behind them in the queue
        // A sent message does not queue: it goes straight to testProc, which the search in
        // seen.messages confirms after the run.
        EXPECT_EQ(WinSendMsg(hwnd, WM_USER + 3, 0, 0), 0u);
    };
    EXPECT_EQ(run(60, other), ULONG(DID_OK));
    EXPECT_EQ(gotAtEnd, 20);
    EXPECT_NE(std::find(seen.messages.begin(), seen.messages.end(), ULONG(WM_USER + 3)), seen.messages.end());
    WinDestroyWindow(other);
}

struct CancelCase {
    const char *name;
    ULONG idDlg;
    // None of these dismisses the dialog itself. The dialog must end through the DID_CANCEL that
    // the key or the close request causes.
    std::function<void(HWND)> act;
};

void PrintTo(const CancelCase &c, std::ostream *os) { *os << c.name; }

const CancelCase cancelCases[] = {
    {"Escape", 30, [](HWND hwnd) { PlatformPressKey(hwnd, PLATFORM_KEY_ESCAPE); }},
    {"EscapeInAField", 30, [](HWND hwnd) { PlatformPressKey(WinWindowFromID(hwnd, 34), PLATFORM_KEY_ESCAPE); }},
    {"EscapeInTheSpinButton", 30, [](HWND hwnd) { PlatformPressKey(WinWindowFromID(hwnd, 35), PLATFORM_KEY_ESCAPE); }},
    {"EscapeInTheMle", 60, [](HWND hwnd) { PlatformPressKey(WinWindowFromID(hwnd, 63), PLATFORM_KEY_ESCAPE); }},
    {"EscapeOnAButton", 60, [](HWND hwnd) { PlatformPressKey(WinWindowFromID(hwnd, 61), PLATFORM_KEY_ESCAPE); }},
    {"WindowManagersClose", 30, [](HWND hwnd) { PlatformCloseWindow(hwnd); }},
    {"WindowManagersCloseOfAbout", 60, [](HWND hwnd) { PlatformCloseWindow(hwnd); }},
    {"CancelButton", 30, [](HWND hwnd) { PlatformPressKey(WinWindowFromID(hwnd, DID_CANCEL), ' '); }},
};

class Cancel : public DialogFixture<::testing::TestWithParam<CancelCase>> {};

// The procedure sees the DID_CANCEL command, which the default procedure
// then turns into the end of the dialog.
TEST_P(Cancel, ReachesTheProcedureAsDidCancel)
{
    // The command must be seen exactly once: a key handled both by the control and by the dialog
    // would give two entries here.
    drive = GetParam().act;
    EXPECT_EQ(run(GetParam().idDlg), ULONG(DID_CANCEL));
    EXPECT_EQ(seen.commands, std::vector<ULONG>{DID_CANCEL});
}

INSTANTIATE_TEST_SUITE_P(Ways, Cancel, ::testing::ValuesIn(cancelCases),
                         [](const auto &row) { return std::string(row.param.name); });

// A WM_QUIT posted while a dialog runs (a quit signal) cancels the dialog
// and stays queued for the main loop, which then ends.
TEST_F(Dialog, AQuitCancelsTheDialogAndWaitsForTheMainLoop)
{
    // Posted to no window, so the message belongs to the thread's queue and is met by the dialog's
    // own loop.
    drive = [](HWND) { WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0); };
    EXPECT_EQ(run(60), ULONG(DID_CANCEL));
    EXPECT_EQ(seen.commands, std::vector<ULONG>{DID_CANCEL});
    EXPECT_EQ(runMessageLoop(), 0);
}

// A procedure that ignores Cancel is ended all the same.
TEST_F(Dialog, AQuitEndsADialogThatIgnoresCancel)
{
    // Answers each WM_COMMAND itself, so the DID_CANCEL never reaches WinDefDlgProc, which would
    // otherwise end the dialog. The modal run has to end on its own and still report DID_CANCEL.
    handle = [](HWND, ULONG msg, MPARAM, MPARAM) { return msg == WM_COMMAND; };
    drive = [](HWND) { WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0); };
    EXPECT_EQ(run(30), ULONG(DID_CANCEL));
    EXPECT_EQ(runMessageLoop(), 0);
}

struct EnterCase {
    const char *name;
    ULONG idDlg;
    // On a button, Enter presses that button; in a field, the spin button or the MLE it presses
    // the dialog's default button, which is OK in both templates used here.
    ULONG idFocus;     // where Enter is pressed
    ULONG pressed;     // the command it gives
};

void PrintTo(const EnterCase &c, std::ostream *os) { *os << c.name; }

const EnterCase enterCases[] = {
    {"InAFieldPressesTheDefault", 30, 32, DID_OK},
    {"InThePasswordPressesTheDefault", 30, 34, DID_OK},
    {"InTheSpinButtonPressesTheDefault", 30, 35, DID_OK},
    {"OnAnotherButtonPressesThatButton", 30, 31, 31},
    {"InTheMlePressesTheDefault", 60, 63, DID_OK},
    {"OnMorePressesMore", 60, 61, 61},
};

class Enter : public DialogFixture<::testing::TestWithParam<EnterCase>> {};

TEST_P(Enter, PressesAButton)
{
    const EnterCase &c = GetParam();
    drive = [&c](HWND hwnd) {
        HWND target = WinWindowFromID(hwnd, c.idFocus);
        PlatformPressKey(target, PLATFORM_KEY_ENTER);
        // If Enter gave no command, the dialog would stay open and the test would hang, so it is
        // ended with 77, a value no case expects. This relies on the command having arrived by the
        // time PlatformPressKey returns.
        if (seen.commands.empty()) WinDismissDlg(hwnd, 77);
    };
    ULONG result = run(c.idDlg);
    EXPECT_EQ(seen.commands, std::vector<ULONG>{c.pressed});
    EXPECT_EQ(result, c.pressed);
}

INSTANTIATE_TEST_SUITE_P(Keys, Enter, ::testing::ValuesIn(enterCases),
                         [](const auto &row) { return std::string(row.param.name); });

// Commands the default procedure does not know leave the dialog open.
TEST_F(Dialog, UnknownCommandsLeaveTheDialogOpen)
{
    bool openAfter = false;
    drive = [&](HWND hwnd) {
        // Three ids that must not end the dialog: 0 and 500 belong to no control, and 62 is a
        // static one. Only the last command, 61, belongs to a button, and its id becomes the
        // result.
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(0), 0);
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(500), 0);
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(62), 0);   // the picture, no button
        openAfter = PlatformActiveDialog() == hwnd;
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(61), 0);   // the "more" button
    };
    EXPECT_EQ(run(60), 61u);
    EXPECT_TRUE(openAfter);
}

/* Control messages */

TEST_F(Dialog, EntryFieldKeepsToItsTextLimit)
{
    std::string limited, typed, shortBuffer;
    // Starts at -1, a length that no text can have, so that a query that never ran is noticed.
    LONG copied = -1;
    drive = [&](HWND hwnd) {
        HWND field = WinWindowFromID(hwnd, 33);
        EXPECT_TRUE(WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(5), 0));
        // Eight characters against a limit of five: the text is cut to "abcde", not refused.
        WinSetWindowText(field, "abcdefgh");
        limited = textOf(field);
        WinSetWindowText(field, "abc");
        // Typing continues behind "abc": x and y bring the field to its limit of five, and z is
        // refused.
        for (char ch : std::string("xyz")) PlatformPressKey(field, ch);
        typed = textOf(field);
        char buf[4];
        // Four bytes hold three characters and the NUL, and the returned length leaves the NUL
        // out, hence "abc" and 3.
        copied = WinQueryWindowText(field, sizeof buf, buf);
        shortBuffer = buf;
        WinDismissDlg(hwnd, DID_OK);
    };
    run(30);
    EXPECT_EQ(limited, "abcde");
    EXPECT_EQ(typed, "abcxy");
    EXPECT_EQ(shortBuffer, "abc");
    EXPECT_EQ(copied, 3);
}

// The program's texts are UTF-8 both ways, whatever code page the
// resources are in, and a short buffer loses whole characters only.
struct TextCase {
    const char *what;
    std::string set;
    int buffer;                 // bytes, the NUL included
    std::string back;
};

// In the cut cases one byte goes to the NUL. A buffer of 3 leaves 2 bytes, so after "a" the
// two-byte character no longer fits; a buffer of 8 leaves 7, enough for two three-byte characters
// but not for a third.
const TextCase textCases[] = {
    {"ASCII", "pop.example.test", 128, "pop.example.test"},
    {"umlauts", "p\xc3\xa4ssw\xc3\xb6rd", 128, "p\xc3\xa4ssw\xc3\xb6rd"},
    {"umlauts the old code page lacks stay apart", "p\xc3\xbcssw\xc3\xbcrd", 128, "p\xc3\xbcssw\xc3\xbcrd"},
    {"Japanese", "\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab", 128, "\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab"},
    {"four-byte characters", "\xf0\x9f\x90\xb9\xf0\x9d\x84\x9e", 128, "\xf0\x9f\x90\xb9\xf0\x9d\x84\x9e"},
    {"an older profile's code page 932 bytes come back as they were", "\x82\xa0\x82\xa2", 128, "\x82\xa0\x82\xa2"},
    {"bytes that are no text at all come back as they were", "\xfc\xfc", 128, "\xfc\xfc"},
    {"ASCII cut to the buffer", "abcd", 4, "abc"},
    {"a two-byte character that does not fit is left out", "a\xc3\xa4", 3, "a"},
    {"a three-byte character that does not fit is left out", "\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab", 8,
     "\xe3\x83\xa1\xe3\x83\xbc"},
    {"a four-byte character that does not fit is left out", "\xf0\x9f\x90\xb9\xf0\x9f\x90\xb9", 7,
     "\xf0\x9f\x90\xb9"},
};

TEST_F(Dialog, TextsAreUtf8BothWays)
{
    std::vector<std::string> field, title;
    drive = [&](HWND hwnd) {
        HWND entry = WinWindowFromID(hwnd, 33);
        // Raised above the longest text in the table, so that only the buffer can shorten what
        // comes back.
        WinSendMsg(entry, EM_SETTEXTLIMIT, MPFROMSHORT(64), 0);
        for (const TextCase &c : textCases) {
            // Exactly as large as the size passed on, and filled with 'x', so that a leftover byte
            // is not mistaken for an empty text.
            std::vector<char> buf(c.buffer, 'x');
            WinSetWindowText(entry, c.set.c_str());
            WinQueryWindowText(entry, c.buffer, buf.data());
            field.push_back(buf.data());
            WinSetWindowText(hwnd, c.set.c_str());
            WinQueryWindowText(hwnd, c.buffer, buf.data());
            title.push_back(buf.data());
        }
        WinDismissDlg(hwnd, DID_OK);
    };
    run(30);
    // Asserted because the loop uses the same index for field, title and textCases.
    ASSERT_EQ(field.size(), std::size(textCases));
    for (size_t i = 0; i < field.size(); i++) {
        EXPECT_EQ(field[i], textCases[i].back) << textCases[i].what;
        // A title is no account text: bytes that are no UTF-8 are shown as
        // the old code page reads them and come back in UTF-8.
        if (std::string(textCases[i].what).find("as they were") == std::string::npos) {
            // The cases left out are recognised by the words "as they were" in their description,
            // so rewording a description can change which titles are checked.
            EXPECT_EQ(title[i], textCases[i].back) << textCases[i].what;
        }
    }
}

// An edit makes the field's text the user's: an older profile's bytes are
// read in the old code page, and what comes back is UTF-8.
TEST_F(Dialog, EditedOldBytesComeBackAsUtf8)
{
    std::string edited, restored;
    drive = [&](HWND hwnd) {
        HWND entry = WinWindowFromID(hwnd, 33);
        WinSetWindowText(entry, "\x82\xa0");   // hiragana a in code page 932
        PlatformPressKey(entry, PLATFORM_KEY_END);
        // The caret was moved to the end first, so the x follows the character: the given bytes 82
        // A0 are read as one hiragana letter, and the edited text is its three UTF-8 bytes and the
        // x.
        PlatformPressKey(entry, 'x');
        edited = textOf(entry);
        PlatformPressKey(entry, PLATFORM_KEY_BACKSPACE);
        restored = textOf(entry);
        WinDismissDlg(hwnd, DID_OK);
    };
    run(30);
    EXPECT_EQ(edited, "\xe3\x81\x82x");
    // Typed back to what was given, the field gives the given bytes again.
    EXPECT_EQ(restored, "\x82\xa0");
}

TEST_F(Dialog, DialogItemTextsGoThroughTheirIds)
{
    std::string host, title, button;
    ULONG n = 0;
    drive = [&](HWND hwnd) {
        WinSendMsg(WinWindowFromID(hwnd, 32), EM_SETTEXTLIMIT, MPFROMSHORT(64), 0);
        EXPECT_TRUE(WinSetDlgItemText(hwnd, 32, "pop.example.test"));
        char buf[64];
        n = WinQueryDlgItemText(hwnd, 32, sizeof buf, buf);
        host = buf;
        // There is no control 4711, and the call must say so instead of setting some other text.
        EXPECT_FALSE(WinSetDlgItemText(hwnd, 4711, "nothing"));
        WinSetWindowText(hwnd, "another title");
        title = textOf(hwnd);
        // The mnemonic mark and the doubled ampersand must come back as given, not as the label is
        // drawn.
        WinSetDlgItemText(hwnd, DID_CANCEL, "~Stop && go");
        button = textOf(WinWindowFromID(hwnd, DID_CANCEL));
        WinDismissDlg(hwnd, DID_OK);
    };
    run(30);
    EXPECT_EQ(host, "pop.example.test");
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(title, "another title");
    EXPECT_EQ(button, "~Stop && go");
}

struct SpinCase {
    const char *name;
    LONG set;              // SPBM_SETCURRENTVALUE
    // Null and "" are different cases: null sends no keys at all, while "" empties the field and
    // types nothing, so that the old value has to return.
    const char *typed;     // then typed over the field, or null
    ULONG how;             // SPBQ_*
    LONG reported;
    std::string shown;     // the field's text afterwards
};

void PrintTo(const SpinCase &c, std::ostream *os) { *os << c.name; }

// The upper limit is 21600. In the last case the first four nines give 9999, a fifth would make
// 99999, so that key and the one after it are refused and 9999 stays. Under SPBQ_DONOTUPDATE the
// old 30 is reported while the typed 120 stays in the field.
const SpinCase spinCases[] = {
    {"WithinTheLimits", 30, nullptr, SPBQ_ALWAYSUPDATE, 30, "30"},
    {"BelowTheLowerLimitShowsIt", 0, nullptr, SPBQ_ALWAYSUPDATE, 1, "1"},
    {"AboveTheUpperLimitShowsIt", 30000, nullptr, SPBQ_ALWAYSUPDATE, 21600, "21600"},
    {"TypedTextIsTaken", 30, "120", SPBQ_ALWAYSUPDATE, 120, "120"},
    {"TypedTextWaitsWithoutUpdate", 30, "120", SPBQ_DONOTUPDATE, 30, "120"},
    {"TypedZeroIsHeldToTheLowerLimit", 30, "0", SPBQ_ALWAYSUPDATE, 1, "1"},
    {"NothingTypedKeepsTheValue", 30, "", SPBQ_ALWAYSUPDATE, 30, "30"},
    {"TypedTooLargeIsRefusedByKey", 30, "999999", SPBQ_ALWAYSUPDATE, 9999, "9999"},
};

class Spin : public DialogFixture<::testing::TestWithParam<SpinCase>> {};

TEST_P(Spin, KeepsItsValueWithinItsLimits)
{
    const SpinCase &c = GetParam();
    // Lies outside the limits, so a query that leaves the variable alone cannot pass for a value.
    LONG reported = -5;
    std::string shown;
    PLATFORMCONTROL info = {};
    drive = [&](HWND hwnd) {
        HWND spin = WinWindowFromID(hwnd, 35);
        // The upper limit comes first and the lower one second; info.upper and info.lower confirm
        // the order below.
        EXPECT_TRUE(WinSendMsg(spin, SPBM_SETLIMITS, MPFROMLONG(21600), MPFROMLONG(1)));
        WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(c.set), 0);
        if (c.typed) {
            PlatformPressKey(spin, PLATFORM_KEY_END);
            // Eight backspaces from the end are more than the longest value within the limits,
            // five digits, can need, so the field is empty before typing starts.
            for (int i = 0; i < 8; i++) PlatformPressKey(spin, PLATFORM_KEY_BACKSPACE);
            for (const char *p = c.typed; *p; p++) PlatformPressKey(spin, ULONG(*p));
        }
        WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(&reported), MPFROM2SHORT(0, c.how));
        // Read after the query, because SPBQ_ALWAYSUPDATE may rewrite the field: a typed 0 is
        // shown as 1 only once the value has been asked for.
        shown = textOf(spin);
        // The spin button is the control at index 8 of the setup template.
        PlatformQueryControl(hwnd, 8, &info);
        WinDismissDlg(hwnd, DID_OK);
    };
    run(30);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(info.lower, 1);
    EXPECT_EQ(info.upper, 21600);
}

INSTANTIATE_TEST_SUITE_P(Values, Spin, ::testing::ValuesIn(spinCases),
                         [](const auto &row) { return std::string(row.param.name); });

// A list box of many choices: items put in at an index or last, chosen
// and unchosen, the chosen ones found in order, texts in UTF-8 cut to the
// buffer; indexes beyond the items do nothing.
TEST_F(Dialog, ListBoxTakesItemsAndTellsWhichAreChosen)
{
    std::vector<LONG> at, found;
    LONG count = -1, emptied = -1, noneChosen = 0;
    BOOL beyond = TRUE;
    std::string whole, cut;
    LONG wholeLength = -1, cutLength = -1;
    drive = [&](HWND hwnd) {
        HWND list = WinWindowFromID(hwnd, 71);
        for (const char *name : {"INBOX", "Lists", "Entw\xC3\xBCrfe"})
            at.push_back(LONG(WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(name))));
        // Going in at index 0 moves the other three down, so the list is now First, INBOX, Lists,
        // Entwürfe; the indexes used below count from this order.
        at.push_back(LONG(WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(0), MPFROMP("First"))));
        count = LONG(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0));
        // Chosen out of order, and 2 is given up again on the next line, so the query must find 1
        // and 3 in the order of the list, not of the choosing.
        for (LONG i : {1, 3, 2}) WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(FALSE));
        // With four items the last index is 3, so 4 is the first one beyond them; the choice must
        // be refused and must not show up in found.
        beyond = BOOL(WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(4), MPFROMLONG(TRUE)));
        // LIT_FIRST starts the search, and each index found is passed back in to ask for the next
        // chosen item after it, until LIT_NONE.
        for (LONG i = LONG(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0)); i != LIT_NONE;
             i = LONG(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(i), 0)))
            found.push_back(i);
        char buffer[64];
        // One parameter carries both the item's index and the size of the buffer. The length
        // counts bytes, not characters: "Entwürfe" has eight letters but gives 9.
        wholeLength = LONG(WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(3, sizeof buffer), MPFROMP(buffer)));
        whole = buffer;
        cutLength = LONG(WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(3, 6), MPFROMP(buffer)));
        cut = buffer;   // "Entw" and the first byte of the u-umlaut's two would fit: not that byte
        WinSendMsg(list, LM_DELETEALL, 0, 0);
        emptied = LONG(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0));
        noneChosen = LONG(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
        WinDismissDlg(hwnd, DID_OK);
    };
    run(70);
    EXPECT_EQ(at, (std::vector<LONG>{0, 1, 2, 0}));
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(beyond);
    EXPECT_EQ(found, (std::vector<LONG>{1, 3}));
    EXPECT_EQ(whole, "Entw\xC3\xBCrfe");
    EXPECT_EQ(wholeLength, 9);
    EXPECT_EQ(cut, "Entw");
    EXPECT_EQ(cutLength, 4);
    EXPECT_EQ(emptied, 0);
    EXPECT_EQ(noneChosen, LIT_NONE);
}

TEST_F(Dialog, MleImportsDeletesAndCounts)
{
    std::string afterImports, afterDelete;
    LONG length = -1, lengthAfterDelete = -1, deleted = -1;
    IPT ipt = 0;
    std::vector<LONG> imported;
    PLATFORMCONTROL info = {};
    drive = [&](HWND hwnd) {
        HWND mle = WinWindowFromID(hwnd, 63);
        char buffer[128];
        WinSendMsg(mle, MLM_DISABLEREFRESH, 0, 0);
        WinSendMsg(mle, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), 0);
        WinSendMsg(mle, MLM_SETTABSTOP, MPFROMLONG(20), 0);
        // The buffer is handed over once, and each MLM_IMPORT then reads from it; every piece of
        // text is therefore copied in before its import.
        WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(buffer), MPFROMLONG(sizeof buffer));
        for (const char *s : {"pollnap v1.03\n", "\tHe is 'KUMBO'\n", "tail"}) {
            LONG n = LONG(strlen(s));
            memcpy(buffer, s, n);
            // The import moves ipt past what it inserted, so the next piece follows directly: 0,
            // then 14, then 29, then 33, which is also the length of the whole text.
            imported.push_back(LONG(WinSendMsg(mle, MLM_IMPORT, MPFROMP(&ipt), MPFROMLONG(n))));
        }
        WinSendMsg(mle, MLM_ENABLEREFRESH, 0, 0);
        afterImports = textOf(mle);
        length = LONG(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0));
        // Deletes from the start over the full length just queried; the answer is the number of
        // characters removed, 33.
        deleted = LONG(WinSendMsg(mle, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(length)));
        lengthAfterDelete = LONG(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0));
        afterDelete = textOf(mle);
        // Index 1 is the MLE of the about template; the tab stop set to 20 above must be reported
        // in pixels.
        PlatformQueryControl(hwnd, 1, &info);
        WinDismissDlg(hwnd, DID_OK);
    };
    run(60);
    EXPECT_EQ(imported, (std::vector<LONG>{14, 15, 4}));
    EXPECT_EQ(afterImports, "pollnap v1.03\n\tHe is 'KUMBO'\ntail");
    EXPECT_EQ(ipt, 33);
    EXPECT_EQ(length, 33);
    EXPECT_EQ(deleted, 33);
    EXPECT_EQ(lengthAfterDelete, 0);
    EXPECT_EQ(afterDelete, "");
    EXPECT_EQ(info.tabStopPixels, 20);
}

TEST_F(Dialog, MleImportsNoMoreThanItsBufferHoldsAndInsertsAtThePoint)
{
    std::string text;
    LONG n = -1;
    IPT ipt = 2;
    drive = [&](HWND hwnd) {
        HWND mle = WinWindowFromID(hwnd, 63);
        WinSetWindowText(mle, "abcd");
        // The Z lies behind the two bytes announced as the buffer's size, so it would appear in
        // the text if the import believed the requested count of 3.
        char buffer[3] = {'X', 'Y', 'Z'};
        WinSendMsg(mle, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), 0);
        WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(buffer), MPFROMLONG(2));
        n = LONG(WinSendMsg(mle, MLM_IMPORT, MPFROMP(&ipt), MPFROMLONG(3)));
        text = textOf(mle);
        WinDismissDlg(hwnd, DID_OK);
    };
    run(60);
    EXPECT_EQ(n, 2);
    // Two characters went in at 2, so the point now stands at 4, between "XY" and "cd".
    EXPECT_EQ(ipt, 4);
    EXPECT_EQ(text, "abXYcd");
}

// The picture control shows a bitmap of the program's without taking it
// over: the bitmap outlives the dialog and is freed by its owner alone.
TEST_F(Dialog, ABorrowedBitmapStaysValidAfterTheDialogCloses)
{
    HBITMAP hbm = loadBitmap(hab, 11);
    ASSERT_NE(hbm, 0u);
    PLATFORMCONTROL shown = {}, cleared = {};
    MRESULT queried = 0;
    std::vector<ULONG> pixels(80 * 64);
    drive = [&](HWND hwnd) {
        HWND pict = WinWindowFromID(hwnd, 62);
        EXPECT_TRUE(WinSendMsg(pict, SM_SETHANDLE, MPFROMLONG(hbm), 0));
        queried = WinSendMsg(pict, SM_QUERYHANDLE, 0, 0);
        PlatformQueryControl(hwnd, 0, &shown);
        // The control is 160x128; the picture sits in its lower-left corner.
        std::vector<ULONG> all(160 * 128);
        ASSERT_TRUE(PlatformWindowPixels(pict, all.data(), 160, 128));
        // The rows run from the top, so the lower-left 80 by 64 of the 160 by 128 control are rows
        // 64 to 127 and columns 0 to 79.
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 80; x++) pixels[y * 80 + x] = all[(64 + y) * 160 + x];
        // A handle that names no bitmap is refused; the line after it sets the real one again, so
        // that the clearing that follows has something to clear.
        EXPECT_FALSE(WinSendMsg(pict, SM_SETHANDLE, MPFROMLONG(0x7777), 0));   // no bitmap
        WinSendMsg(pict, SM_SETHANDLE, MPFROMLONG(hbm), 0);
        WinSendMsg(pict, SM_SETHANDLE, 0, 0);
        PlatformQueryControl(hwnd, 0, &cleared);
        // Closing the dialog while the picture is still shown is the case that matters: a control
        // that owned its bitmap would free it now.
        WinSendMsg(pict, SM_SETHANDLE, MPFROMLONG(hbm), 0);   // and left showing it
        WinDismissDlg(hwnd, DID_OK);
    };
    run(60);
    EXPECT_EQ(queried, MRESULT(hbm));
    EXPECT_EQ(shown.shownCx, 80);
    EXPECT_EQ(cleared.shownCx, 0);
    BITMAPINFOHEADER2 info = {};
    // Has to be filled in before the call, since it tells the function how large the structure is.
    info.cbFix = 64;
    EXPECT_TRUE(GpiQueryBitmapInfoHeader(hbm, &info));
    EXPECT_EQ(info.cx, 80u);

    // What the control showed is what the bitmap draws itself.
    Pixels drawn = paintedWindow(80, 64, [hbm](HPS hps) {
        POINTL pts[3] = {{0, 0}, {80, 64}, {0, 0}};
        GpiWCBitBlt(hps, hbm, 3, pts, ROP_SRCCOPY, BBO_OR);
    });
    EXPECT_EQ(pixels, drawn.argb);
    // Succeeds only if the bitmap still exists, so it also shows that the dialog did not delete
    // it.
    EXPECT_TRUE(GpiDeleteBitmap(hbm));
}

/* The string table */

struct StringCase {
    ULONG id;
    LONG length;       // 0: no text
};

// Each group of ids ends with the first one that has no text, so an entry read too far would show
// up; 0, 99 and 0xFFFF lie outside the groups.
const StringCase stringCases[] = {
    {100, 14}, {101, 29}, {102, 15}, {103, 22}, {104, 0},
    {150, 29}, {151, 47}, {152, 0},
    {200, 18}, {201, 35}, {202, 0},
    {250, 15}, {251, 29}, {252, 0},
    {300, 26}, {301, 32}, {302, 0},
    {0, 0}, {99, 0}, {0xFFFF, 0},
};

TEST_F(Dialog, EveryStringLoadsWithItsLength)
{
    for (const StringCase &c : stringCases) {
        char buf[128];
        // Filled so that a missing text counts as empty only if WinLoadString itself wrote the
        // NUL.
        memset(buf, 'x', sizeof buf);
        LONG n = WinLoadString(hab, NULLHANDLE, c.id, sizeof buf, buf);
        EXPECT_EQ(n, c.length) << c.id;
        EXPECT_EQ(LONG(strlen(buf)), c.length) << c.id;
    }
}

TEST_F(Dialog, StringsAreTheirTextsAndFitTheBuffer)
{
    char buf[128];
    ASSERT_EQ(WinLoadString(hab, NULLHANDLE, 102, sizeof buf, buf), 15);
    EXPECT_STREQ(buf, "\tHe is 'KUMBO'\n");
    ASSERT_EQ(WinLoadString(hab, NULLHANDLE, 100, sizeof buf, buf), 14);
    EXPECT_STREQ(buf, "pollnap v1.03\n");
    // Six bytes take five characters and the NUL, and the result counts the five.
    EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 100, 6, buf), 5);
    EXPECT_STREQ(buf, "polln");
    EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 100, 0, buf), 0);
    EXPECT_EQ(WinLoadString(hab, 0x1234, 100, sizeof buf, buf), 0);
    // With the whole table missing, a known id gives length 0 and an empty buffer, not the text of
    // an earlier call.
    PlatformSetTestResource("string/0", nullptr, -1);
    EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 100, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
}

// A table cut short gives no text for what lies beyond the cut, and no
// read beyond it.
TEST_F(Dialog, DamagedStringTableGivesNoTextBeyondTheDamage)
{
    std::vector<char> bytes = resourceBytes("string/0");
    ASSERT_GT(bytes.size(), 100u);
    // The length at the start of the table still tells the old size, so the table contradicts
    // itself and even string 100, whose bytes are all present, is not given.
    bytes.resize(30);
    PlatformSetTestResource("string/0", bytes.data(), LONG(bytes.size()));
    char buf[128];
    EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 100, sizeof buf, buf), 0);
    // Now the length matches the 30 bytes that are left. String 100 lies within them and loads
    // whole, while 101 reaches beyond the cut and gives nothing.
    putLE(bytes, 0, 30, 4);
    PlatformSetTestResource("string/0", bytes.data(), LONG(bytes.size()));
    EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 100, sizeof buf, buf), 14);
    EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 101, sizeof buf, buf), 0);
}

}  // namespace
