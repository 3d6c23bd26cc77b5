// UTF-8 text in the program's fixed buffers: how much of it fits without
// cutting a character in half. Plain C++, no Qt, so that every floor may
// use it.
#pragma once

// The bytes of text's first whole characters within max bytes: length itself
// when it fits, else max less the bytes of a character that would be cut.
// Bytes that are no UTF-8 (a profile of an older build) count one each.
int utf8Fit(const char *text, int length, int max);
