// Stand-in until the pictures are built: four pretend handles.
#include "window/pictures.h"

PictureSet pictures;

int loadPictures(HAB)
{
    pictures = {1, 1, 1, 1, 1};
    return 1;
}

void freePictures() { pictures = {}; }
