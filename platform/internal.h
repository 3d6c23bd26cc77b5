// What the platform's own modules share with each other. Qt appears here and
// in the platform's .cpp files only.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "types.h"

namespace platform {

/* Handles: one counter for every kind, so that no two live objects share a
   number, starting above the special window handles. */
ULONG newHandle();

// A table of live objects of one kind, safe to use from any thread. A stale
// or 0 handle finds nothing.
template <class T>
class HandleTable {
public:
    ULONG add(std::shared_ptr<T> obj) {
        ULONG h = newHandle();
        std::lock_guard<std::mutex> lock(m_);
        map_[h] = std::move(obj);
        return h;
    }
    std::shared_ptr<T> find(ULONG h) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> remove(ULONG h) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = map_.find(h);
        if (it == map_.end()) return nullptr;
        auto obj = std::move(it->second);
        map_.erase(it);
        return obj;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_);
        return map_.size();
    }
private:
    std::mutex m_;
    std::unordered_map<ULONG, std::shared_ptr<T>> map_;
};

/* Last error of the calling thread, for WinGetLastError. */
void setLastError(ULONG code);

/* Resources built into the program, by type and id. */
enum ResourceType : ULONG { RT_POINTER = 1, RT_BITMAP = 2, RT_MENU = 3, RT_DIALOG = 4, RT_STRING = 5 };
// The bytes of a resource; false when there is none (or a test made it missing).
bool findResource(ULONG type, ULONG id, QByteArray *data);
// A 16- or 32-bit number of a resource, least significant byte first, at a
// byte offset the caller has checked.
USHORT resourceUShort(const QByteArray &data, int at);
ULONG resourceULong(const QByteArray &data, int at);

/* Coordinates: the program's are pixels with the origin at the lower-left of
   the desktop and y upwards; Qt's have the origin at the top-left. */
QSize desktopSize();
QRect qtRectFromPm(LONG x, LONG y, LONG cx, LONG cy, int parentHeight);
QPoint pmPointFromQt(QPoint global);       // a pixel of the desktop

/* Windows */
QWidget *widgetOf(HWND hwnd);               // null for a stale handle (user-interface thread)
bool windowExists(HWND hwnd);               // any thread
HWND handleOf(const QWidget *w);            // 0 for a widget that is no window of ours

/* A presentation space in use: the painter and the height of what it paints,
   to turn the program's y upwards into Qt's y downwards. */
struct PresSpace {
    QPainter *painter = nullptr;            // null for a memory presentation space
    int height = 0;                         // pixels
};
std::shared_ptr<PresSpace> presSpaceOf(HPS hps);

/* Icons loaded by WinLoadPointer, for WM_SETICON. */
QIcon iconOf(HPOINTER hptr);

/* Texts: the program's are UTF-8; Qt's are Unicode; the resource files'
   are in RESOURCE_CODE_PAGE (win.h). A "~" marks a mnemonic in the
   program's labels where Qt uses "&". */
QString resourceText(const QByteArray &bytes);
QString programText(const QByteArray &bytes);
QString programText(const char *text);   // null reads as ""
QString mnemonicLabel(const QString &text);
// Copies text into a buffer of the program: at most cchBufferMax - 1 bytes,
// cut between characters, and a NUL; gives the bytes copied.
LONG copyBytes(const QByteArray &bytes, LONG cchBufferMax, PSZ pchBuffer);
LONG copyText(const QString &text, LONG cchBufferMax, PSZ pchBuffer);

/* The user-interface thread's anchor block; 0 before WinInitialize. */
HAB anchorBlock();

/* Pictures for dialog controls: a bitmap or icon resource of the program
   (null when missing or damaged), and the pixels of a loaded bitmap, shared
   with it (null for a stale handle). */
QPixmap bitmapResource(ULONG id);
QPixmap pixmapOf(HBITMAP hbm);
QIcon iconResource(ULONG id, QSize *size);

/* Menus loaded by WinLoadMenu; null for a stale handle. */
QMenu *menuOf(HWND hwndMenu);

/* Dialog frames: a top-level window with a title bar and a dialog border,
   owned by owner (null: none), whose messages go to proc. */
QWidget *createDialogFrame(QWidget *owner, PFNWP proc, HWND *phwnd);

/* Controls of dialogs (controls.cpp): the window calls of frame.cpp reach
   them here. */
bool controlExists(HWND hwnd);                          // any thread
bool sendToControl(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT *result);
bool queryControlPos(HWND hwnd, SWP *pswp);
QWidget *controlWidget(HWND hwnd);
ULONG controlCount();
// Cancels every dialog that runs now, as its Cancel would (a WM_QUIT waits).
void cancelDialogs();

/* Modal loops (message box, dialogs, interactive move): posted
   messages are dispatched inside them, as the main loop would. */
void enterModalLoop();
void leaveModalLoop();

/* The one seam for tests. Nothing in the platform fills it, so in the
   program every member stays null and each place below costs one test of a
   pointer; the test-only library (platform/testing/) fills it in before a
   test program's main. Members are set once, before any thread starts. */
struct TestSeam {
    bool (*fails)(const char *op, ULONG id);            // true: op fails now (id 0: no id)
    bool (*desktopSize)(QSize *size);                   // true: this size instead of the screen's
    bool (*pointerPos)(POINTL *pos);                    // true: this pointer position instead
    bool (*resource)(const QString &name, QByteArray *data, bool *found);  // true: the test's answer
    bool (*dialogFont)(int *cxChar, int *cyChar);       // true: these metrics instead of the font's
    void (*dialogShown)(HWND hwndDlg, QObject *run);    // a dialog runs; run lives as long as it does
    void (*eventPosted)();                              // a live event semaphore was posted
};
extern TestSeam testSeam;

// Whether a test has made the named operation fail; never in the program.
inline bool fails(const char *op, ULONG id = 0) { return testSeam.fails && testSeam.fails(op, id); }

// Whether a bus address is a plain socket path that is not there.
bool busSocketMissing(const char *address);

/* Read-only views for the test library. */
ULONG windowCount();                        // live frame windows
HWND innermostDialog();                     // the dialog running now, or 0
QWidget *dialogFrame(HWND hwndDlg);         // null when hwndDlg runs no dialog
HWND dialogControl(HWND hwndDlg, ULONG index);   // in creation order; 0 past the last
// A resource by its name, "<type>/<id>", as the program would read it now.
bool findNamedResource(const QString &name, QByteArray *data);

}  // namespace platform
