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

int  loadPictures(HAB hab);   // 1 when all four loaded; hbmCurrent is then the WAIT picture
void freePictures();
