// Profile services: values of any bytes, addressed by application name and
// key, in an INI file that a person can read. Any thread may call them; a
// handle is one thread's at a time.
//
// A value keeps its exact bytes and size. The file is written only when a
// handle that wrote something is closed, and then as a whole: a new file of
// mode 0600, whatever the old one's, is made beside it and put in the old
// one's place in one step, so that a crash or a full disk leaves the old
// profile as it was. A link is written through only when it is the user's
// own and leads to a plain file (or none yet) in a folder of the user's own;
// the file is only ever made in such a folder.
#pragma once

#include "types.h"

/* Profiles */
// A handle for the profile at pszFileName, or 0 when the file exists but
// cannot be read, is no plain file, or lies in a folder that does not exist.
// A profile that does not exist yet opens as empty; the file is made only by
// the first close after a write, so that reading never leaves a file behind.
HINI PrfOpenProfile(HAB hab, PCSZ pszFileName);
// The value of pszApp/pszKey into pBuffer, whose size is *pulBufferLength:
// TRUE and *pulBufferLength the number of bytes stored. FALSE, with
// *pulBufferLength 0 and the buffer untouched, when the value is absent, is
// not in the form this file keeps values in, or does not fit the buffer.
BOOL PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, void *pBuffer, ULONG *pulBufferLength);
// Sets pszApp/pszKey to the cbData bytes at pData (0 bytes is a value too);
// a null pData with cbData 0 deletes the key instead. Kept by the handle
// until it is closed; a later query through the same handle sees it.
BOOL PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, const void *pData, ULONG cbData);
// Ends the handle and writes what was written through it, if anything:
// TRUE when the file now holds it (or there was nothing to write); FALSE,
// the file as it was, when it could not be written or may not be, with
// errno the system's reason (EPERM where the file may not be written).
BOOL PrfCloseProfile(HINI hini);
