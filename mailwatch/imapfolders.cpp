// Several folders of one IMAP account: FOLDERS read into names, one LIST for
// the folders there are, their counts by LIST-STATUS or STATUS, and NOTIFY
// for all of them on one connection where the server offers it.
#include "mailwatch/imapfolders.h"

#include "mailwatch/imapcommand.h"
#include "mailwatch/imaphost.h"
#include "mailwatch/imapnew.h"
#include "mailwatch/imapsession.h"
#include "platform/dos.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

#define STATUS_ITEMS "(UIDVALIDITY UIDNEXT UNSEEN)"
#define NOTIFY_EVENTS "(MessageNew MessageExpunge FlagChange)"
#define NOTIFY_NAMES_MAX 99   // folders NOTIFY SET names one by one, at most: Dovecot refuses 100

/* FOLDERS */

static int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One name between commas: %XX escapes undone, spaces at its ends left out.
static std::string unescapeName(const std::string &part)
{
    size_t begin = part.find_first_not_of(' '), end = part.find_last_not_of(' ');
    std::string trimmed = begin == std::string::npos ? "" : part.substr(begin, end - begin + 1), name;
    for (size_t i = 0; i < trimmed.size(); i++) {
        bool escape = trimmed[i] == '%' && i + 2 < trimmed.size() && hexDigit(trimmed[i + 1]) >= 0 &&
                      hexDigit(trimmed[i + 2]) >= 0;
        if (!escape) {
            name += trimmed[i];
            continue;
        }
        name += char(hexDigit(trimmed[i + 1]) << 4 | hexDigit(trimmed[i + 2]));
        i += 2;
    }
    return name;
}

int imapFoldersNames(const char *spec, std::vector<std::string> *names)
{
    names->clear();
    std::string text = spec ? spec : "";
    if (unescapeName(text) == "*" && text.find('%') == std::string::npos) return 1;
    for (size_t start = 0; start <= text.size();) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string name = unescapeName(text.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        if (strcasecmp(name.c_str(), "INBOX") == 0) name = "INBOX";
        names->push_back(name);
    }
    return 0;
}

std::string imapFoldersSpec(const std::vector<std::string> &names)
{
    std::string spec;
    for (const std::string &name : names) {
        if (!spec.empty()) spec += ',';
        if (name == "*") {   // alone it would mean every folder
            spec += "%2A";
            continue;
        }
        for (size_t i = 0; i < name.size(); i++) {
            bool end = i == 0 || i + 1 == name.size();   // a space there would be taken for padding
            char c = name[i];
            spec += c == ',' ? "%2C" : c == '%' ? "%25" : c == ' ' && end ? "%20" : std::string(1, c);
        }
    }
    return spec;
}

int imapFoldersParse(const char *spec, ImapFolders *folders)
{
    std::vector<std::string> names;
    folders->wanted.clear();
    folders->all = imapFoldersNames(spec, &names) == 1;
    if (folders->all) return 1;
    std::set<std::string> seen;
    for (const std::string &name : names) {
        char wire[IMAP_MAILBOX_SIZE];
        if (name.find('\0') != std::string::npos || !imapMailboxName(name.c_str(), wire, sizeof wire)) return 0;
        if (seen.insert(wire).second && folders->wanted.size() < IMAP_FOLDERS_MAX) folders->wanted.push_back(wire);
    }
    return !folders->wanted.empty();
}

/* LIST and STATUS answers */

#define FOLDER_NOSELECT 0x01u   // \Noselect or \NonExistent: no messages to count
#define FOLDER_SPECIAL  0x02u   // \Junk, \Trash, \Sent, \Drafts or \All: left out of "*"

struct Listed {
    std::string name;
    unsigned flags;   // FOLDER_ bits
};

// What one LIST or STATUS command brings, by the session's reader of
// untagged data.
struct Listing {
    std::vector<Listed> listed;                        // LIST answers in their order
    std::map<std::string, ImapFolderCount> counted;    // STATUS answers by name
};

// A name as a response gives it: INBOX in any case is INBOX. 0 for a name
// too long to keep, or one sent as a literal, whose bytes are not kept.
static int takeName(const char **p, std::string *name)
{
    char token[IMAP_MAILBOX_SIZE];
    bool quoted = **p == '"';
    if (!imapNextToken(p, token, sizeof token) || strlen(token) + 1 >= sizeof token) return 0;
    if (!quoted && token[0] == '{') return 0;
    *name = strcasecmp(token, "INBOX") == 0 ? "INBOX" : token;
    return 1;
}

// "* LIST (\HasNoChildren \Junk) "/" Name ..."
static void readList(Listing *listing, const char *p)
{
    Listed entry = {"", 0};
    if (*p++ != '(') return;
    char flag[64];
    for (;;) {
        while (*p == ' ') p++;
        if (*p == ')') break;
        if (!imapNextToken(&p, flag, sizeof flag)) return;
        if (imapIsWord(flag, "\\Noselect") || imapIsWord(flag, "\\NonExistent")) entry.flags |= FOLDER_NOSELECT;
        static const char *const special[] = {"\\Junk", "\\Trash", "\\Sent", "\\Drafts", "\\All"};
        for (const char *word : special)
            if (imapIsWord(flag, word)) entry.flags |= FOLDER_SPECIAL;
    }
    p++;
    while (*p == ' ') p++;
    char delimiter[8];
    if (!imapNextToken(&p, delimiter, sizeof delimiter) || !takeName(&p, &entry.name)) return;
    listing->listed.push_back(entry);
}

// "* STATUS Name (UIDNEXT 3 UIDVALIDITY 1 UNSEEN 2)"
static void readStatus(Listing *listing, const char *p)
{
    ImapFolderCount count = {"", 0, 0, -1};
    if (!takeName(&p, &count.name) || *p++ != '(') return;
    char item[32], number[32];
    while (imapNextToken(&p, item, sizeof item) && imapNextToken(&p, number, sizeof number)) {
        if (!isdigit((unsigned char)number[0])) return;
        unsigned long long value = strtoull(number, nullptr, 10);
        if (value > 0xFFFFFFFFull) return;
        if (imapIsWord(item, "UIDVALIDITY")) count.uidValidity = (unsigned long)value;
        else if (imapIsWord(item, "UIDNEXT")) count.uidNext = (unsigned long)value;
        else if (imapIsWord(item, "UNSEEN")) count.unseen = (long)value;
    }
    if (count.unseen >= 0) listing->counted[count.name] = count;
}

static void readListing(void *context, const ImapResponse *response)
{
    Listing *listing = (Listing *)context;
    const char *p = response->text + 2;
    char word[16];
    if (!imapNextToken(&p, word, sizeof word)) return;
    if (imapIsWord(word, "LIST")) readList(listing, p);
    else if (imapIsWord(word, "STATUS")) readStatus(listing, p);
}

// A command whose LIST and STATUS answers go into listing.
static int listingCommand(ImapSession *session, const std::string &command, Listing *listing)
{
    session->untagged = readListing;
    session->untaggedContext = listing;
    int done = imapLongCommand(session, command);
    session->untagged = nullptr;
    session->untaggedContext = nullptr;
    return done;
}

/* One count */

static std::string quoted(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The cases of each folder listed are: not selectable, left out; special
// and FOLDERS is "*", left out; not named by FOLDERS, left out; else
// watched, up to IMAP_FOLDERS_MAX of them.
static void choose(ImapFolders *folders, const Listing &listing)
{
    std::set<std::string> wanted(folders->wanted.begin(), folders->wanted.end()), taken;
    folders->found.clear();
    folders->beyond = 0;
    for (const Listed &entry : listing.listed) {
        if (entry.flags & FOLDER_NOSELECT) continue;
        if (folders->all ? (entry.flags & FOLDER_SPECIAL) != 0 : !wanted.count(entry.name)) continue;
        if (!taken.insert(entry.name).second) continue;
        if (folders->found.size() >= IMAP_FOLDERS_MAX) {
            folders->beyond++;
            continue;
        }
        auto counted = listing.counted.find(entry.name);
        folders->found.push_back(counted != listing.counted.end() ? counted->second
                                                                  : ImapFolderCount{entry.name, 0, 0, -1});
    }
}

// Each bound or missing name is said once, when it changes.
static void sayWhatIsLeftOut(ImapFolders *folders)
{
    if (folders->beyond != folders->saidBeyond && folders->beyond)
        diag("FOLDERS: %zu folders more than %d: only the first %d in the server's order are watched\n",
             folders->beyond, IMAP_FOLDERS_MAX, IMAP_FOLDERS_MAX);
    folders->saidBeyond = folders->beyond;
    size_t missing = folders->all ? 0 : folders->wanted.size() - folders->found.size();
    if (missing != folders->saidMissing && missing)
        diag("FOLDERS: %zu of the folders named are not on the server: left out\n", missing);
    folders->saidMissing = missing;
}

// The folders LIST-STATUS gave no count for get a STATUS each; one the
// server refuses (it went since the LIST) drops out. 0 when the session failed.
static int countTheRest(ImapSession *session, ImapFolders *folders)
{
    std::vector<ImapFolderCount> kept;
    for (ImapFolderCount &folder : folders->found) {
        if (folder.unseen < 0) {
            Listing listing;
            int done = listingCommand(session, "STATUS " + quoted(folder.name) + " " STATUS_ITEMS, &listing);
            if (done == IMAP_DONE_FAILED) return 0;
            auto counted = listing.counted.find(folder.name);
            if (done != IMAP_DONE_OK || counted == listing.counted.end()) continue;
            folder = counted->second;
        }
        kept.push_back(folder);
    }
    folders->found.swap(kept);
    return 1;
}

static int examineFolder(ImapSession *session, const std::string &name)
{
    if (name == session->open) return 1;
    session->open[0] = '\0';
    if (imapLongCommand(session, "EXAMINE " + quoted(name)) != IMAP_DONE_OK) return 0;
    snprintf(session->open, sizeof session->open, "%s", name.c_str());
    return 1;
}

// FNV-1a over the names, never 0: what NOTIFY SET was last sent for.
static unsigned long long digestOf(const ImapFolders *folders)
{
    unsigned long long h = 1469598103934665603ull;
    for (const ImapFolderCount &folder : folders->found) {
        for (char c : folder.name + '\n') h = (h ^ (unsigned char)c) * 1099511628211ull;
    }
    return h | 1;
}

// NOTIFY SET for the folders found, once for each set of them on a
// session: the events of the folder examined come as EXISTS, EXPUNGE and
// FETCH, those of the others as STATUS. The cases are: a list short enough,
// named folder by folder; a longer one, or one the server refuses (Dovecot
// takes at most 100 names), every personal folder instead, whose events in
// folders not watched only bring a recount that leaves them out; a refusal
// of that too, IDLE and the interval.
static int setNotify(ImapSession *session, ImapFolders *folders)
{
    unsigned long long digest = digestOf(folders);
    if (!(session->caps & IMAP_CAP_NOTIFY) || digest == session->notified) return 1;
    session->notified = digest;
    session->notifying = 0;
    std::string names;
    for (const ImapFolderCount &folder : folders->found) names += (names.empty() ? "" : " ") + quoted(folder.name);
    const std::string selected = "NOTIFY SET (SELECTED " NOTIFY_EVENTS ") ";
    std::string named = selected + "(MAILBOXES (" + names + ") " NOTIFY_EVENTS ")";
    int done = IMAP_DONE_NO;
    if (folders->found.size() <= NOTIFY_NAMES_MAX && named.size() <= IMAP_LONG_COMMAND_MAX)
        done = imapLongCommand(session, named);
    if (done == IMAP_DONE_NO || done == IMAP_DONE_BAD) done = imapLongCommand(session, selected + "(PERSONAL " NOTIFY_EVENTS ")");
    if (done == IMAP_DONE_FAILED) return 0;
    session->notifying = done == IMAP_DONE_OK;
    if (!session->notifying) diag("FOLDERS: the server refused NOTIFY: other folders are counted at each interval\n");
    return 1;
}

long imapFoldersCount(ImapSession *session)
{
    ImapFolders *folders = session->folders;
    Listing listing;
    std::string list = "LIST \"\" \"*\"";
    if (session->caps & IMAP_CAP_LIST_STATUS)
        list += (session->caps & IMAP_CAP_SPECIAL_USE) ? " RETURN (SPECIAL-USE STATUS " STATUS_ITEMS ")"
                                                       : " RETURN (STATUS " STATUS_ITEMS ")";
    if (listingCommand(session, list, &listing) != IMAP_DONE_OK) return -1;
    choose(folders, listing);
    if (!countTheRest(session, folders)) return -1;
    sayWhatIsLeftOut(folders);
    folders->idle.clear();
    for (const ImapFolderCount &folder : folders->found)
        if (folder.name == "INBOX") folders->idle = folder.name;
    if (folders->idle.empty() && !folders->found.empty()) folders->idle = folders->found[0].name;
    if (!folders->idle.empty() && !examineFolder(session, folders->idle)) return -1;
    if (!setNotify(session, folders)) return -1;
    session->pollsOthers = !session->notifying && folders->found.size() > 1;
    long sum = 0;
    for (const ImapFolderCount &folder : folders->found) sum += folder.unseen;
    return sum;
}

int imapFoldersChoices(ImapSession *session, ImapFolderChoices *choices)
{
    Listing listing;
    std::string list = "LIST \"\" \"*\"";
    if (session->caps & IMAP_CAP_SPECIAL_USE) list += " RETURN (SPECIAL-USE)";
    *choices = ImapFolderChoices();
    int done = listingCommand(session, list, &listing);
    if (done != IMAP_DONE_OK) return done != IMAP_DONE_FAILED;
    std::set<std::string> taken;
    for (const Listed &entry : listing.listed) {
        if ((entry.flags & FOLDER_NOSELECT) || !taken.insert(entry.name).second) continue;
        if (choices->names.size() >= IMAP_FOLDERS_MAX) {
            choices->beyond++;
            continue;
        }
        char text[IMAP_MAILBOX_SIZE * 2];
        imapMailboxText(entry.name.c_str(), text, sizeof text);
        choices->names.push_back(text);
        choices->special.push_back((entry.flags & FOLDER_SPECIAL) != 0);
    }
    choices->listed = 1;
    return 1;
}

int imapFolderNewSince(ImapSession *session, size_t index, unsigned long firstUid, int named, ImapNews *news)
{
    memset(news, 0, sizeof *news);
    ImapFolders *folders = session->folders;
    if (index >= folders->found.size() || !examineFolder(session, folders->found[index].name)) return 0;
    return imapNewSince(session, firstUid, named, news);
}

int imapFoldersReturn(ImapSession *session)
{
    const std::string &idle = session->folders->idle;
    return idle.empty() || examineFolder(session, idle);
}
