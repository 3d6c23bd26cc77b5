// Profiles in QSettings' INI format. QSettings reads and writes the INI text;
// this file adds what a profile needs beyond it: values of exact bytes and
// size, one consistent view per handle, and a whole-file replacement on
// close that never leaves a torn or readable-by-others profile, and never
// writes through another user's link.
//
// A value is kept as its size, ':', and its bytes, each either as itself
// (letters, digits and - . _ @ + ~ :) or as %XX; zero bytes at the end are
// left out and the size brings them back:
//
//   [pollnap]
//   HOST=128:mail.example.com
//   TIME=4:%1E          (the bytes 1E 00 00 00)
#include "platform/prf.h"
#include "platform/internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <map>

using platform::HandleTable;

// A value larger than this is taken for damage, not data.
static const qsizetype maxValueSize = 0x10000;

// Values by full key ("application/key"), as INI texts.
typedef std::map<QString, QVariant> ValueMap;

struct Profile {
    QString path;       // the file, as the caller named it
    ValueMap stored;    // what the file held when the handle was opened
    ValueMap written;   // what was written through the handle since
};

static HandleTable<Profile> profiles;

static const QVariant *findValue(const ValueMap &values, const QString &key)
{
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// QSettings' name for the value: groups and keys joined by '/'; an empty
// application name puts the key at the top, where QSettings looks for it.
static QString fullKey(PCSZ app, PCSZ key)
{
    QString name = QString::fromLocal8Bit(key);
    return *app ? QString::fromLocal8Bit(app) + QLatin1Char('/') + name : name;
}

/* Values as INI text */

static bool isPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c && std::strchr("-._@+~:", c));
}

static QString encodeValue(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    qsizetype end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\0') end--;
    QByteArray text = QByteArray::number(bytes.size()) + ':';
    for (qsizetype i = 0; i < end; i++) {
        unsigned char c = bytes[i];
        if (isPlain(c)) {
            text += char(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return QString::fromLatin1(text);
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of an INI text written by encodeValue, or false. Characters that
// encodeValue would have escaped are taken as themselves (in UTF-8), so that
// a value typed in by hand reads as it looks.
static bool decodeValue(const QVariant &value, QByteArray *bytes)
{
    if (value.typeId() != QMetaType::QString) return false;   // a list, or not a text
    QByteArray text = value.toString().toUtf8();
    qsizetype colon = text.indexOf(':');
    if (colon < 1 || colon > 6) return false;
    qsizetype size = 0;
    for (qsizetype i = 0; i < colon; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        size = size * 10 + (text[i] - '0');
    }
    if (size > maxValueSize) return false;
    QByteArray out;
    for (qsizetype i = colon + 1; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
        } else {
            int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
            int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
            if (low < 0) return false;
            out += char(high << 4 | low);
            i += 2;
        }
        if (out.size() > size) return false;
    }
    out.append(size - out.size(), '\0');
    *bytes = out;
    return true;
}

/* Files */

// Every value the file holds, or none when there is no file. Lines QSettings
// cannot make sense of are passed over; the values it did read still count.
// QSettings keeps what it read of a file and reads it again only when its
// size or time of change (to the millisecond) differ: a file rewritten at the
// same size within the millisecond of the last read passes for the old one.
// People edit a profile far more slowly; Save makes sure its own new file
// never shares the old one's millisecond (laterThanOld).
static ValueMap readFile(const QString &path)
{
    ValueMap values;
    QSettings ini(path, QSettings::IniFormat);
    for (const QString &key : ini.allKeys())
        if (!key.isEmpty()) values[key] = ini.value(key);
    return values;
}

static bool writeFile(const QString &path, const ValueMap &values)
{
    QSettings ini(path, QSettings::IniFormat);
    for (const auto &entry : values) ini.setValue(entry.first, entry.second);
    ini.sync();
    return ini.status() == QSettings::NoError;
}

static void syncFolder(const QByteArray &file)
{
    QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(file)).absolutePath());
    int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The file Save replaces for the profile at path, or false when Save must not
// write. The cases: no file yet, or a plain file: the path itself; a link
// of the user's own: the file it leads to, when that is a plain file or
// nothing yet; any other link (another user's, one planted in a shared
// folder) is refused. Either way the file's folder must be the user's own,
// so that a link never leads Save into another user's folder (where the
// file it makes would be theirs to read or to swap).
static bool saveTarget(const QByteArray &path, QByteArray *target)
{
    struct stat st;
    *target = path;
    if (lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (st.st_uid != geteuid()) return false;
        QFileInfo link(QFile::decodeName(path));
        QFileInfo to(link.symLinkTarget());
        QString folder = to.absoluteDir().canonicalPath();
        if (folder.isEmpty()) return false;
        *target = QFile::encodeName(folder + QLatin1Char('/') + to.fileName());
        if (lstat(target->constData(), &st) == 0 && !S_ISREG(st.st_mode)) return false;   // a chain, or no file
    }
    QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(*target)).absolutePath());
    return stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

static long long millisecondOf(const struct timespec &t) { return t.tv_sec * 1000LL + t.tv_nsec / 1000000; }

// Moves the time of change of the new file at temp past the millisecond of
// the file it replaces at target, where the two would share it (saves close
// together, or right after a write by another program): otherwise the next
// read in this process would take the new file for the old one it read
// before, and the save after it would write the old values back.
static bool laterThanOld(const QByteArray &temp, const QByteArray &target)
{
    struct stat now, old;
    if (stat(target.constData(), &old) != 0) return true;   // nothing to be taken for
    if (stat(temp.constData(), &now) != 0) return false;
    long long oldMs = millisecondOf(old.st_mtim);
    if (millisecondOf(now.st_mtim) > oldMs) return true;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t((oldMs + 1) / 1000);
    times[1].tv_nsec = long((oldMs + 1) % 1000 * 1000000);
    return utimensat(AT_FDCWD, temp.constData(), times, 0) == 0;
}

// Writes the profile anew: the values written through the handle and those
// the file holds besides (QSettings puts each section's keys in the order of
// their names). The new file is complete and on disk before it takes the old
// one's name, so a reader, a crash or a full disk finds either the old
// profile or the new one, never a part. It is always 0600, whatever the old
// file's mode was: a profile holds a password.
static bool replaceFile(const Profile &profile)
{
    if (platform::fails("PrfCloseProfile")) return false;
    QByteArray target;
    if (!saveTarget(QFile::encodeName(profile.path), &target)) {
        errno = EPERM;
        return false;
    }

    ValueMap values = readFile(QFile::decodeName(target));
    for (const auto &entry : profile.written) {
        if (entry.second.isValid()) values[entry.first] = entry.second;
        else values.erase(entry.first);   // deleted through the handle
    }

    QByteArray temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    errno = 0;
    bool ok = fchmod(fd, 0600) == 0;
    close(fd);
    ok = ok && writeFile(QFile::decodeName(temp), values);
    ok = ok && chmod(temp.constData(), 0600) == 0;   // QSettings keeps the mode; this makes sure
    ok = ok && laterThanOld(temp, target);
    ok = ok && rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        int cause = errno ? errno : EIO;
        unlink(temp.constData());
        errno = cause;
        return false;
    }
    syncFolder(target);
    return true;
}

/* Profiles */

HINI PrfOpenProfile(HAB, PCSZ pszFileName)
{
    if (!pszFileName || !*pszFileName || platform::fails("PrfOpenProfile")) return NULLHANDLE;
    QString path = QFile::decodeName(pszFileName);
    QFileInfo info(path);
    if (info.exists()) {
        QFile file(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) return NULLHANDLE;
    } else if (!info.absoluteDir().exists()) {
        return NULLHANDLE;
    }
    auto profile = std::make_shared<Profile>();
    profile->path = path;
    profile->stored = readFile(path);
    return profiles.add(profile);
}

BOOL PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, void *pBuffer, ULONG *pulBufferLength)
{
    if (!pulBufferLength) return FALSE;
    auto profile = profiles.find(hini);
    const QVariant *text = nullptr;
    if (profile && pszApp && pszKey) {
        QString key = fullKey(pszApp, pszKey);
        text = findValue(profile->written, key);
        if (!text) text = findValue(profile->stored, key);
    }
    QByteArray value;
    if (!text || !decodeValue(*text, &value) || ULONG(value.size()) > *pulBufferLength ||
        (value.size() && !pBuffer)) {
        *pulBufferLength = 0;
        return FALSE;
    }
    if (value.size()) std::memcpy(pBuffer, value.constData(), value.size());
    *pulBufferLength = ULONG(value.size());
    return TRUE;
}

BOOL PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, const void *pData, ULONG cbData)
{
    auto profile = profiles.find(hini);
    if (!profile || !pszApp || !pszKey || !*pszKey || (cbData && !pData) || cbData > maxValueSize)
        return FALSE;
    if (!pData) {   // no data at all, not 0 bytes of it: the key goes
        profile->written[fullKey(pszApp, pszKey)] = QVariant();
        return TRUE;
    }
    QByteArray bytes(static_cast<const char *>(pData), qsizetype(cbData));
    profile->written[fullKey(pszApp, pszKey)] = encodeValue(bytes);
    return TRUE;
}

BOOL PrfCloseProfile(HINI hini)
{
    auto profile = profiles.remove(hini);
    if (!profile) return FALSE;
    if (profile->written.empty()) return TRUE;
    return replaceFile(*profile) ? TRUE : FALSE;
}
