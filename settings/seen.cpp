// The remembered state of the new-mail notices. The file is small text,
// versioned by its first line:
//
//   pollnap seen 2
//   server <server>
//   user <user>
//   imap <uidvalidity> <highest uid>
// or
//   pollnap seen 2
//   server <server>
//   user <user>
//   pop3 <count>
//   <unique id>          (count lines)
// or, for several IMAP folders,
//   pollnap seen 2
//   server <server>
//   user <user>
//   folders <count>
//   <uidvalidity> <highest uid> <folder>     (count lines, the folder escaped
//                                             as the server and the user are)
//
// The server and the user are written with every byte outside '!' to '~',
// and '%' itself, as %XX (two upper-case hex digits), so that a space or a
// line end in a user name stays in its line. Version 1, written before the
// account was kept, has no server and user lines; it is still read, as a
// state that names no account. Anything else, a short file or a longer one,
// is damaged: the caller then treats the mailbox as known and announces
// nothing, which is the safe side.
#include "settings/seen.h"

#include "platform/dos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

static const char stateFolder[] = "pollnap";
static const char fileExtension[] = ".seen";
static const char firstLineWithoutAccount[] = "pollnap seen 1";
static const char firstLine[] = "pollnap seen 2";
static const char serverWord[] = "server ";
static const char userWord[] = "user ";
// The largest file a valid state makes, with room to spare: the first lines,
// the server and the user escaped whole, and SEEN_IDS_MAX ids of SEEN_ID_MAX
// bytes, each with its newline.
// A state of folders is at most 1000 lines of two numbers and a name, each
// byte of it escaped at the worst.
static const size_t fileMax =
    64 + 2 * (8 + 3 * size_t(SEEN_ACCOUNT_MAX)) +
    std::max(size_t(SEEN_IDS_MAX) * (SEEN_ID_MAX + 1), size_t(SEEN_FOLDERS_MAX) * (24 + 3 * size_t(SEEN_FOLDER_NAME_MAX)));

int seenPath(const char *name, std::string *path)
{
    if (!name || !*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) return 0;
    const char *xdg = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    std::string base;
    if (xdg && xdg[0] == '/')   // a relative value is to be ignored
        base = xdg;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return 0;
    *path = base + "/" + stateFolder + "/" + name + fileExtension;
    return 1;
}

// A unique id as POP3 allows it: 1 to 70 bytes from 0x21 to 0x7E.
static bool validId(const std::string &id)
{
    if (id.empty() || id.size() > SEEN_ID_MAX) return false;
    for (unsigned char c : id)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

// A decimal number of at most 10 digits that fits 32 bits, nothing around it.
static bool parseNumber(const std::string &text, uint32_t *value)
{
    if (text.empty() || text.size() > 10) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > UINT32_MAX) return false;
    *value = uint32_t(n);
    return true;
}

// Splits text into lines, each ended by a newline; false when the last line
// has none (a file cut short) or a line holds a carriage return or a zero byte.
static bool splitLines(const std::string &text, std::vector<std::string> *lines)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) return false;
        std::string line = text.substr(start, end - start);
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) return false;
        lines->push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

static const char hexDigits[] = "0123456789ABCDEF";

// A server or a user as its line holds it: see the file's description.
static std::string escapeText(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x21 && c <= 0x7E && c != '%') {
            out += char(c);
        } else {
            out += '%';
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}

static int hexValue(char c)
{
    const char *at = c ? strchr(hexDigits, c) : nullptr;
    return at ? int(at - hexDigits) : -1;
}

// The reverse of escapeText; false unless text is exactly what escapeText
// writes (one way to write each byte) and stands for at most max bytes
// (SEEN_ACCOUNT_MAX unless given) without a zero byte, and for at least one
// unless emptyAllowed.
static bool unescapeText(const std::string &text, bool emptyAllowed, std::string *out,
                         size_t max = SEEN_ACCOUNT_MAX)
{
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c != '%') {
            if (c < 0x21 || c > 0x7E) return false;
            *out += char(c);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += char(high << 4 | low);
        i += 2;
    }
    if (out->size() > max || (out->empty() && !emptyAllowed)) return false;
    return out->find('\0') == std::string::npos && escapeText(*out) == text;
}

// "server <server>" and "user <user>" at lines 1 and 2 of a version 2 file.
static bool parseAccount(const std::vector<std::string> &lines, SeenState *state)
{
    if (lines.size() < 4) return false;
    const std::string &server = lines[1], &user = lines[2];
    if (server.compare(0, strlen(serverWord), serverWord) != 0) return false;
    if (user.compare(0, strlen(userWord), userWord) != 0) return false;
    return unescapeText(server.substr(strlen(serverWord)), false, &state->server)
           && unescapeText(user.substr(strlen(userWord)), true, &state->user);
}

// "imap <uidvalidity> <highest uid>" at line at, the last.
static bool parseImap(const std::vector<std::string> &lines, size_t at, SeenState *state)
{
    if (lines.size() != at + 1) return false;
    const std::string &line = lines[at];
    size_t space = line.find(' ', 5);
    if (space == std::string::npos) return false;
    uint32_t validity, highest;
    if (!parseNumber(line.substr(5, space - 5), &validity) || validity == 0) return false;
    if (!parseNumber(line.substr(space + 1), &highest)) return false;
    state->kind = SEEN_IMAP;
    state->uidValidity = validity;
    state->highestUid = highest;
    return true;
}

// "pop3 <count>" at line at, then count ids, the last lines.
static bool parsePop3(std::vector<std::string> &lines, size_t at, SeenState *state)
{
    uint32_t count;
    if (!parseNumber(lines[at].substr(5), &count) || count > SEEN_IDS_MAX) return false;
    if (lines.size() != size_t(count) + at + 1) return false;
    for (size_t i = at + 1; i < lines.size(); i++)
        if (!validId(lines[i])) return false;
    state->kind = SEEN_POP3;
    state->ids.assign(std::make_move_iterator(lines.begin() + long(at) + 1), std::make_move_iterator(lines.end()));
    return true;
}

// "folders <count>" at line at, then count lines of a folder each, the last
// lines; no name twice.
static bool parseFolders(const std::vector<std::string> &lines, size_t at, SeenState *state)
{
    uint32_t count;
    if (!parseNumber(lines[at].substr(8), &count) || count > SEEN_FOLDERS_MAX) return false;
    if (lines.size() != size_t(count) + at + 1) return false;
    std::vector<SeenFolder> folders;
    std::unordered_set<std::string> names;
    for (size_t i = at + 1; i < lines.size(); i++) {
        const std::string &line = lines[i];
        size_t first = line.find(' '), second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) return false;
        SeenFolder folder;
        if (!parseNumber(line.substr(0, first), &folder.uidValidity) || folder.uidValidity == 0) return false;
        if (!parseNumber(line.substr(first + 1, second - first - 1), &folder.highestUid)) return false;
        if (!unescapeText(line.substr(second + 1), false, &folder.name, SEEN_FOLDER_NAME_MAX)) return false;
        if (!names.insert(folder.name).second) return false;
        folders.push_back(std::move(folder));
    }
    state->kind = SEEN_FOLDERS;
    state->folders = std::move(folders);
    return true;
}

// The cases: version 2: the account, then the kind's lines; version 1: the
// kind's lines at once, and no account; anything else: damaged.
static bool parseState(const std::string &text, SeenState *state)
{
    std::vector<std::string> lines;
    if (!splitLines(text, &lines) || lines.size() < 2) return false;
    size_t at;
    if (lines[0] == firstLine) {
        if (!parseAccount(lines, state)) return false;
        at = 3;
    } else if (lines[0] == firstLineWithoutAccount) {
        at = 1;
    } else {
        return false;
    }
    if (lines[at].compare(0, 5, "imap ") == 0) return parseImap(lines, at, state);
    if (lines[at].compare(0, 5, "pop3 ") == 0) return parsePop3(lines, at, state);
    if (lines[at].compare(0, 8, "folders ") == 0 && !state->server.empty()) return parseFolders(lines, at, state);
    return false;
}

// Reads at most limit + 1 bytes, so a file over the limit shows as such.
static bool readAll(int fd, size_t limit, std::string *text)
{
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buffer, size_t(n));
        if (text->size() > limit) return true;
    }
}

// The cases: no file (or no folder): missing; a link, a folder, a device or
// a file that cannot be read: damaged, and it is never followed; a plain
// file: damaged unless it parses whole.
int seenLoad(const std::string &path, SeenState *state)
{
    *state = SeenState();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SEEN_MISSING : SEEN_DAMAGED;
    struct stat st;
    std::string text;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= fileMax
              && readAll(fd, fileMax, &text) && text.size() <= fileMax;
    close(fd);
    SeenState parsed;
    if (!ok || !parseState(text, &parsed)) return SEEN_DAMAGED;
    *state = std::move(parsed);
    return SEEN_LOADED;
}

// The file's text; 0 for a state that has nothing to save or cannot be
// written so that it reads back.
static int formatState(const SeenState &state, std::string *text)
{
    if (state.server.size() > SEEN_ACCOUNT_MAX || state.user.size() > SEEN_ACCOUNT_MAX) return 0;
    if (state.server.empty() && !state.user.empty()) return 0;
    if (state.server.find('\0') != std::string::npos || state.user.find('\0') != std::string::npos) return 0;
    if (state.server.empty()) {
        *text = std::string(firstLineWithoutAccount) + "\n";
    } else {
        *text = std::string(firstLine) + "\n" + serverWord + escapeText(state.server) + "\n" + userWord
                + escapeText(state.user) + "\n";
    }
    if (state.kind == SEEN_IMAP) {
        if (state.uidValidity == 0) return 0;
        *text += "imap " + std::to_string(state.uidValidity) + " " + std::to_string(state.highestUid) + "\n";
        return 1;
    }
    if (state.kind == SEEN_FOLDERS) {
        if (state.server.empty() || state.folders.size() > SEEN_FOLDERS_MAX) return 0;
        *text += "folders " + std::to_string(state.folders.size()) + "\n";
        std::unordered_set<std::string> names;
        for (const SeenFolder &folder : state.folders) {
            if (folder.uidValidity == 0 || folder.name.empty() || folder.name.size() > SEEN_FOLDER_NAME_MAX) return 0;
            if (folder.name.find('\0') != std::string::npos || !names.insert(folder.name).second) return 0;
            *text += std::to_string(folder.uidValidity) + " " + std::to_string(folder.highestUid) + " " +
                     escapeText(folder.name) + "\n";
        }
        return 1;
    }
    if (state.kind != SEEN_POP3) return 0;
    size_t first = state.ids.size() > SEEN_IDS_MAX ? state.ids.size() - SEEN_IDS_MAX : 0;
    *text += "pop3 " + std::to_string(state.ids.size() - first) + "\n";
    for (size_t i = first; i < state.ids.size(); i++) {
        if (!validId(state.ids[i])) return 0;
        *text += state.ids[i] + "\n";
    }
    return 1;
}

// Makes every missing folder on the way to folder, each 0700 whatever the
// umask; folders that exist keep their modes. False unless folder is then a
// folder.
static bool makeFolders(const std::string &folder)
{
    std::string part;
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0) chmod(part.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The state folder itself is the program's own: readable by its owner only,
// even when someone made it before with a wider mode. It is opened without
// following a link, so the file never lands where a planted link points.
static int openStateFolder(const std::string &folder)
{
    int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) return -1;
    struct stat st;
    if (fstat(dirfd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077)) fchmod(dirfd, 0700);
    return dirfd;
}

static bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A new file of its own beside the state file, filled and flushed to disk;
// its name goes to temp. -1 on failure, with nothing left behind.
static int writeTemporary(int dirfd, const std::string &file, const std::string &text, std::string *temp)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        *temp = "." + file + "." + std::to_string(getpid()) + "." + std::to_string(rand() & 0xffffff);
        int fd = openat(dirfd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0) return fd;
        int saved = errno;
        close(fd);
        unlinkat(dirfd, temp->c_str(), 0);
        errno = saved;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int seenSave(const std::string &path, const SeenState &state)
{
    std::string text;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        diag("state not saved: no folder in %s\n", path.c_str());
        return 0;
    }
    if (!formatState(state, &text)) {
        diag("state not saved: nothing valid to save\n");
        return 0;
    }
    std::string folder = path.substr(0, slash), file = path.substr(slash + 1), temp;
    if (!makeFolders(folder)) {
        diag("state not saved: %s: %s\n", folder.c_str(), strerror(errno));
        return 0;
    }
    int dirfd = openStateFolder(folder);
    if (dirfd < 0) {
        diag("state not saved: %s: %s\n", folder.c_str(), strerror(errno));
        return 0;
    }
    int fd = writeTemporary(dirfd, file, text, &temp);
    if (fd < 0) {
        diag("state not saved: %s: %s\n", path.c_str(), strerror(errno));
        close(dirfd);
        return 0;
    }
    close(fd);
    // rename replaces whatever has the name, a link included, without
    // following it; the folder's flush makes the new name last.
    if (renameat(dirfd, temp.c_str(), dirfd, file.c_str()) != 0) {
        diag("state not saved: %s: %s\n", path.c_str(), strerror(errno));
        unlinkat(dirfd, temp.c_str(), 0);
        close(dirfd);
        return 0;
    }
    fsync(dirfd);
    close(dirfd);
    return 1;
}

int seenBelongsTo(const SeenState &state, const char *server, const char *user)
{
    return !state.server.empty() && server && user && state.server == server && state.user == user;
}

std::vector<size_t> seenNewIds(const SeenState &state, const std::vector<std::string> &ids)
{
    std::vector<size_t> fresh;
    if (state.kind != SEEN_POP3) return fresh;
    std::unordered_set<std::string_view> known(state.ids.begin(), state.ids.end());
    size_t first = ids.size() > SEEN_IDS_MAX ? ids.size() - SEEN_IDS_MAX : 0;
    for (size_t i = first; i < ids.size(); i++)
        if (!known.count(ids[i])) fresh.push_back(i);
    return fresh;
}

uint32_t seenFirstNewUid(const SeenState &state, uint32_t uidValidity)
{
    if (state.kind != SEEN_IMAP || state.uidValidity != uidValidity || state.highestUid == UINT32_MAX) return 0;
    return state.highestUid + 1;
}

SeenFolder *seenFolder(SeenState &state, const std::string &name)
{
    for (SeenFolder &folder : state.folders)
        if (folder.name == name) return &folder;
    return nullptr;
}
