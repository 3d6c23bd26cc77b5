// Texts: code page 932 at the program's side, Unicode at Qt's; the string
// table; copying a text into the program's buffers.
#include "platform/internal.h"
#include "platform/win.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace {

// The table's header: length (4 bytes), code page (2), string count (2);
// then each string: id (2), byte count (2), its bytes.
const int TABLE_HEADER_SIZE = 8;
const int STRING_FIXED_SIZE = 4;

}  // namespace

namespace platform {

// Where the system has no converter for code page 932, its single-byte half
// (ASCII) still comes through as Latin-1.
QString fromCp932(const QByteArray &bytes)
{
    QStringDecoder cp932("windows-31j");
    return cp932.isValid() ? QString(cp932.decode(bytes)) : QString::fromLatin1(bytes);
}

QByteArray toCp932(const QString &text)
{
    QStringEncoder cp932("windows-31j");
    return cp932.isValid() ? QByteArray(cp932.encode(text)) : text.toLatin1();
}

QString mnemonicLabel(const QString &text)
{
    QString label;
    for (QChar c : text) {
        if (c == u'~')
            label += u'&';
        else if (c == u'&')
            label += u"&&";
        else
            label += c;
    }
    return label;
}

// The first bytes of a text, at most max of them, cut before a character
// rather than inside one: a lead byte of code page 932 (0x81-0x9F,
// 0xE0-0xFC) begins a character of two bytes.
static int cp932Prefix(const QByteArray &bytes, int max)
{
    int at = 0;
    while (at < bytes.size()) {
        unsigned char c = bytes[at];
        int width = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        if (at + width > max) break;
        at += width;
    }
    return qMin(at, int(bytes.size()));
}

LONG copyText(const QString &text, LONG cchBufferMax, PSZ pchBuffer)
{
    if (!pchBuffer || cchBufferMax <= 0) return 0;
    QByteArray bytes = toCp932(text);
    int n = cp932Prefix(bytes, cchBufferMax - 1);
    memcpy(pchBuffer, bytes.constData(), n);
    pchBuffer[n] = '\0';
    return n;
}

}  // namespace platform

/* String table */

// Looks the id up in the table; a table that is damaged has no texts.
static bool findString(ULONG id, QByteArray *text)
{
    QByteArray table;
    if (!platform::findResource(platform::RT_STRING, 0, &table) || table.size() < TABLE_HEADER_SIZE)
        return false;
    ULONG length = platform::resourceULong(table, 0);
    if (length < ULONG(TABLE_HEADER_SIZE) || length > ULONG(table.size())) return false;
    int count = platform::resourceUShort(table, 6);
    int at = TABLE_HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        if (at + STRING_FIXED_SIZE > int(length)) return false;
        ULONG entry = platform::resourceUShort(table, at);
        int cb = platform::resourceUShort(table, at + 2);
        at += STRING_FIXED_SIZE;
        if (at + cb > int(length)) return false;
        if (entry == id) {
            *text = table.mid(at, cb);
            return true;
        }
        at += cb;
    }
    return false;
}

LONG WinLoadString(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer)
{
    QByteArray text;
    if (!pchBuffer || cchMax <= 0) return 0;
    pchBuffer[0] = '\0';
    if (hmod != NULLHANDLE || !findString(id, &text)) return 0;
    int n = platform::cp932Prefix(text, cchMax - 1);
    memcpy(pchBuffer, text.constData(), n);
    pchBuffer[n] = '\0';
    return n;
}
