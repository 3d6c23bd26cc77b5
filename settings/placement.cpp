// The placement pass of the command line: where the hamster window is first
// shown, and its first showing. The account pass (options.cpp) reads the same
// vector; each pass passes over the other's letters in silence.
#include "settings/options.h"

#include <cctype>
#include <climits>

#include "platform/win.h"
#include "window/biffwin.h"
#include "window/pictures.h"

// Where the window goes, as the options leave it. Lives for one pass.
struct Placement {
    LONG x;        // left edge, pixels from the left of the desktop
    LONG y;        // lower edge, pixels from the bottom of the desktop
    LONG width;    // desktop width, pixels
    LONG height;   // desktop height, pixels
};

// A decimal integer as a C library would read it: white space skipped, an
// optional sign, the digits behind it; the rest is ignored and no digits give
// 0. Values beyond a signed 32-bit integer stop at its limits.
static LONG readNumber(const char *text)
{
    while (isspace((unsigned char)*text)) text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    long long value = 0;
    for (; isdigit((unsigned char)*text); text++) {
        value = value * 10 + (*text - '0');
        if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return (LONG)value;
}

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
            (letter == 'x' ? p->x : p->y) = readNumber(value);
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

// Pulls one coordinate back onto the desktop: first off the low edge, then
// off the high one, so that something larger than the desktop ends flush with
// the high edge at a negative position.
static LONG clampToDesktop(LONG pos, LONG size, LONG desktop)
{
    if (pos < 0) pos = 0;
    if ((long long)pos + size > desktop) pos = desktop - size;
    return pos;
}

void placeWindow(int argc, char **argv)
{
    Placement p;
    SIZEL size = {0, 0};
    startAtPointer(&p);
    scanOptions(&p, argc, argv);
    pictureSize(&size);
    p.x = clampToDesktop(p.x, size.cx, p.width);
    p.y = clampToDesktop(p.y, size.cy, p.height);
    // One call sizes, places, raises and shows: the window's first showing.
    WinSetWindowPos(hwndBiff, HWND_TOP, p.x, p.y, size.cx, size.cy,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
}
