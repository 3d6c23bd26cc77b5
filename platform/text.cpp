// Texts: UTF-8 at the program's side, Unicode at Qt's; the resources' code
// page for what comes from the resource files; the string table; copying a
// text into the program's buffers.
#include "platform/internal.h"
#include "platform/utf8.h"
#include "platform/win.h"

#include <QStringDecoder>

#include <cstring>

namespace {

// The table's header: length (4 bytes), code page (2), string count (2);
// then each string: id (2), byte count (2), its bytes.
const int TABLE_HEADER_SIZE = 8;
const int STRING_FIXED_SIZE = 4;

}  // namespace

namespace platform {

// Where the system has no converter for the resources' code page, its
// single-byte half (ASCII) still comes through as Latin-1.
QString resourceText(const QByteArray &bytes)
{
    QStringDecoder decoder(RESOURCE_CODEC);
    return decoder.isValid() ? QString(decoder.decode(bytes)) : QString::fromLatin1(bytes);
}

// Bytes that are no UTF-8 come from a profile an older build wrote in the
// resources' code page; shown in it, they read as they were typed.
QString programText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? resourceText(bytes) : text;
}

QString programText(const char *text) { return programText(QByteArray(text ? text : "")); }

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

LONG copyBytes(const QByteArray &bytes, LONG cchBufferMax, PSZ pchBuffer)
{
    if (!pchBuffer || cchBufferMax <= 0) return 0;
    int n = utf8Fit(bytes.constData(), int(bytes.size()), int(cchBufferMax - 1));
    memcpy(pchBuffer, bytes.constData(), n);
    pchBuffer[n] = '\0';
    return n;
}

LONG copyText(const QString &text, LONG cchBufferMax, PSZ pchBuffer)
{
    return copyBytes(text.toUtf8(), cchBufferMax, pchBuffer);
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

// The table is in the resources' code page; the program gets UTF-8.
LONG WinLoadString(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer)
{
    QByteArray text;
    if (!pchBuffer || cchMax <= 0) return 0;
    pchBuffer[0] = '\0';
    if (hmod != NULLHANDLE || !findString(id, &text)) return 0;
    return platform::copyText(platform::resourceText(text), cchMax, pchBuffer);
}
