// Where the hamster window is first shown, from the placement options
// app/options.cpp read, and its first showing.
#include "window/placement.h"

#include <cctype>

#include "platform/win.h"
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

// Applies the placement options in the order given.
static void applySteps(Placement *p, const PlacementOptions *options)
{
    for (const PlacementStep &step : options->steps) {
        // The cases: -x and -y set a coordinate; -l, -r, -b and -t set an
        // edge and maybe, by their second letter, the other one.
        switch (step.letter) {
        case 'x': p->x = step.value; break;
        case 'y': p->y = step.value; break;
        case 'l':
        case 'r':
            p->x = step.letter == 'l' ? 0 : p->width;
            if (step.second) edgeFromLetter(p, step.second);
            break;
        case 'b':
        case 't':
            p->y = step.letter == 'b' ? 0 : p->height;
            if (step.second) sideFromLetter(p, step.second);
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
static void setPlace(HWND hwnd, const PlacementOptions *options, ULONG flags)
{
    Placement p;
    SIZEL size = {0, 0};
    startAtPointer(&p);
    applySteps(&p, options);
    pictureSize(&size);
    p.x = keepOnDesktop(p.x, size.cx, p.width);
    p.y = keepOnDesktop(p.y, size.cy, p.height);
    WinSetWindowPos(hwnd, HWND_TOP, p.x, p.y, size.cx, size.cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER | flags);
}

void placeWindow(HWND hwnd, const PlacementOptions *options)
{
    // One call sizes, places, raises and shows: the window's first showing.
    setPlace(hwnd, options, SWP_SHOW);
}

void positionWindow(HWND hwnd, const PlacementOptions *options)
{
    setPlace(hwnd, options, 0);
}
