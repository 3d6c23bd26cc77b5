// The four state pictures of the hamster.
#pragma once

#include "platform/types.h"

#define IDB_WAIT 10
#define IDB_POLL 11
#define IDB_MAIL 12
#define IDB_FAIL 13

// The pictures the set owns, and the one the hamster window shows now.
struct PictureSet {
    HBITMAP hbmCurrent;   // one of the four below, never owned; 0 when not loaded
    HBITMAP hbmWait;      // asleep until the next check
    HBITMAP hbmPoll;      // a check is running
    HBITMAP hbmMail;      // mail found
    HBITMAP hbmFail;      // the check failed
};
extern PictureSet pictures;

HBITMAP loadOne(HAB hab, ULONG id);  // a bitmap resource of the program; 0 when it did not load
int  loadPictures(HAB hab);          // 1 when all four loaded; hbmCurrent is then the WAIT picture
int  picturesLoaded();               // 1 when all four pictures are there
void freePictures();                 // releases the four; every field 0 afterwards
void pictureSize(SIZEL *size);       // the WAIT picture's width and height, pixels
void drawPicture(HPS hps);           // hbmCurrent, unscaled, its lower-left corner at the origin
