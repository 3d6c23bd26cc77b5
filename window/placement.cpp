// The placement pass of the command line: where the hamster window is first
// shown, and its first showing. The account pass (settings/options.cpp) reads
// the same vector; each pass passes over the other's letters in silence.
#include "window/placement.h"

#include <cctype>

#include "platform/win.h"
#include "settings/options.h"
#include "window/pictures.h"

// Where the window goes, as the options leave it. Lives for one pass.
struct Placement {
    LONG x;        // left edge, pixels from the left of the desktop
    LONG y;        // lower edge, pixels from the bottom of the desktop
    LONG width;    // desktop width, pixels
    LONG height;   // desktop height, pixels
};

// The pointer's position and the desktop's size: where a window goes when
// no option says otherwise.
static void startAtPointer(Placement *p)
{
    POINTL ptl = {0, 0};
    SWP desktop = {};
    WinQueryPointerPos(HWND_DESKTOP, &ptl);
    WinQueryWindowPos(HWND_DESKTOP, &desktop);
    p->x = ptl.x;
    p->y = ptl.y;
    p->width = desktop.cx;
    p->height = desktop.cy;
}

// The second letter of -b and -t picks the side; any other is ignored.
static void sideFromLetter(Placement *p, char letter)
{
    switch (tolower((unsigned char)letter)) {
    case 'l': p->x = 0; break;
    case 'r': p->x = p->width; break;
    }
}

// The second letter of -l and -r picks the edge; any other is ignored.
static void edgeFromLetter(Placement *p, char letter)
{
    switch (tolower((unsigned char)letter)) {
    case 'b': p->y = 0; break;
    case 't': p->y = p->height; break;
    }
}

// Applies the placement options in the order given. Only the option's own
// third character is looked at: -tr names a corner, -top acts as -t.
static void scanOptions(Placement *p, int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') continue;
        char letter = (char)tolower((unsigned char)arg[1]);
        // The cases: -x and -y take a number, attached or the next argument
        // (consumed whatever it looks like, ignored when there is none); -l,
        // -r, -b and -t set an edge and maybe a second one; anything else
        // belongs to the account pass or to no one.
        switch (letter) {
        case 'x':
        case 'y': {
            const char *value = arg + 2;
            if (*value == '\0') {
                if (i + 1 >= argc) break;
                value = argv[++i];
            }
            (letter == 'x' ? p->x : p->y) = optionNumber(value);
            break;
        }
        case 'l':
        case 'r':
            p->x = letter == 'l' ? 0 : p->width;
            if (arg[2]) edgeFromLetter(p, arg[2]);
            break;
        case 'b':
        case 't':
            p->y = letter == 'b' ? 0 : p->height;
            if (arg[2]) sideFromLetter(p, arg[2]);
            break;
        }
    }
}

// First off the low edge, then off the high one, so that something larger
// than the desktop ends flush with the high edge at a negative position.
LONG keepOnDesktop(LONG pos, LONG size, LONG desktop)
{
    if (pos < 0) pos = 0;
    if ((long long)pos + size > desktop) pos = desktop - size;
    return pos;
}

// SWP_SHOW among flags makes this the window's first showing.
static void setPlace(HWND hwnd, int argc, char **argv, ULONG flags)
{
    Placement p;
    SIZEL size = {0, 0};
    startAtPointer(&p);
    scanOptions(&p, argc, argv);
    pictureSize(&size);
    p.x = keepOnDesktop(p.x, size.cx, p.width);
    p.y = keepOnDesktop(p.y, size.cy, p.height);
    WinSetWindowPos(hwnd, HWND_TOP, p.x, p.y, size.cx, size.cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER | flags);
}

void placeWindow(HWND hwnd, int argc, char **argv)
{
    // One call sizes, places, raises and shows: the window's first showing.
    setPlace(hwnd, argc, argv, SWP_SHOW);
}

void positionWindow(HWND hwnd, int argc, char **argv)
{
    setPlace(hwnd, argc, argv, 0);
}
