// Basic types of the window and control-program services: 32-bit handles,
// message numbers and parameters, and the small records the program passes.
#pragma once

#include <cstdint>

typedef uint32_t ULONG;
typedef int32_t  LONG;
typedef uint16_t USHORT;
typedef int16_t  SHORT;
typedef uint8_t  BYTE;
typedef uint32_t BOOL;
typedef char     CHAR;
typedef ULONG    APIRET;        // control-program result: 0 is success
typedef const char *PCSZ;
typedef char       *PSZ;

#ifndef TRUE
#define TRUE  1
#define FALSE 0
#endif

// Every handle is a 32-bit number; 0 means none.
typedef ULONG LHANDLE;
typedef LHANDLE HAB;            // anchor block
typedef LHANDLE HMQ;            // message queue
typedef LHANDLE HWND;           // window
typedef LHANDLE HPS;            // presentation space
typedef LHANDLE HDC;            // device context
typedef LHANDLE HBITMAP;        // bitmap
typedef LHANDLE HPOINTER;       // pointer or icon
typedef LHANDLE HINI;           // profile
typedef LHANDLE HEV;            // event semaphore
typedef LHANDLE HMODULE;        // resource module; 0 is the program itself
#define NULLHANDLE ((LHANDLE)0)

// Message parameters and results carry 32-bit values; they are as wide as a
// pointer so that a parameter can also carry an address on this platform.
typedef uintptr_t MPARAM;
typedef uintptr_t MRESULT;
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#define MPVOID                 ((MPARAM)0)
#define MPFROMLONG(l)          ((MPARAM)(ULONG)(l))
#define MPFROMSHORT(s)         ((MPARAM)(USHORT)(s))
#define MPFROM2SHORT(s1, s2)   ((MPARAM)(((ULONG)(USHORT)(s2) << 16) | (USHORT)(s1)))
#define MPFROMP(p)             ((MPARAM)(p))
#define LONGFROMMP(mp)         ((ULONG)(mp))
#define SHORT1FROMMP(mp)       ((USHORT)((ULONG)(mp) & 0xFFFF))
#define SHORT2FROMMP(mp)       ((USHORT)(((ULONG)(mp) >> 16) & 0xFFFF))
#define PVOIDFROMMP(mp)        ((void *)(mp))
#define MRFROMLONG(l)          ((MRESULT)(ULONG)(l))
#define LONGFROMMR(mr)         ((ULONG)(mr))

struct POINTL { LONG x; LONG y; };
struct SIZEL  { LONG cx; LONG cy; };
struct RECTL  { LONG xLeft; LONG yBottom; LONG xRight; LONG yTop; };

// A window's position record: lower-left corner and size, in pixels.
struct SWP {
    ULONG fl;                   // SWP_* flags
    LONG  cy;                   // height
    LONG  cx;                   // width
    LONG  y;                    // lower edge, from the bottom of the parent
    LONG  x;                    // left edge
    HWND  hwndInsertBehind;
    HWND  hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
};

// One queued message, as WinGetMsg hands it over.
struct QMSG {
    HWND   hwnd;
    ULONG  msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG  time;                // milliseconds since the queue was made
    POINTL ptl;                 // pointer position when posted
    ULONG  reserved;
};

#pragma pack(push, 2)
// Frame creation data: cb is 10 bytes.
struct FRAMECDATA {
    USHORT cb;
    ULONG  flCreateFlags;       // FCF_* flags
    USHORT hmodResources;       // 0: the program's own resources
    USHORT idResources;         // id of the frame's icon and other resources
};
#pragma pack(pop)
static_assert(sizeof(FRAMECDATA) == 10, "FRAMECDATA is 10 bytes");
