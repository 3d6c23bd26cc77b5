// Several folders of one IMAP account against a private Dovecot over TLS,
// three ways: with NOTIFY and LIST-STATUS, without NOTIFY, and without
// either. Which folders FOLDERS takes, the sum of their unseen mail, new
// mail in a subfolder heard of by NOTIFY (or found at the next interval
// without it), Junk never counted, names beyond ASCII, a folder deleted
// while watched and 200 folders. Only counts, UIDs and folder names are
// compared, never the server's own words.
#include "mailwatch/imap.h"
#include "mailwatch/imapfolders.h"
#include "mailwatch/imapsession.h"
#include "mailwatch/newmail.h"
#include "mailwatch/sasl.h"
#include "settings/prefs.h"
#include "settings/seen.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/mailwatch/imap_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const char name[] = "pollnap-folders-test";
const char ENTWUERFE[] = "Entw\xC3\xBCrfe";        // "Entwürfe" in UTF-8
const char ENTWUERFE_UTF7[] = "Entw&APw-rfe";     // as IMAP names it

struct Variant {
    const char *name;
    const char *leaveOut;   // capabilities the server does not announce; null: none
    bool notify;
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

std::string message(const std::string &subject)
{
    return "From: Ann <ann@example.invalid>\r\nTo: alice@example.invalid\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(rand()) + "@example.invalid>\r\n\r\nHello.\r\n";
}

class Folders : public testing::TestWithParam<Variant> {
protected:
    PrivateDovecot server;
    std::string stateHome;
    ImapSession kept;

    void SetUp() override
    {
        alarm(600);
        ASSERT_TRUE(dovecotStart(&server, "alice", "secret", true, GetParam().leaveOut));
        setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
        char dir[] = "/tmp/pollnap-folders-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        stateHome = dir;
        setenv("XDG_STATE_HOME", dir, 1);
        imapBegin(&kept, -1);
        newmailSetFolders("");
        newmailBegin(name, NOTIFY_FULL, "");
    }
    void TearDown() override
    {
        imapClose(&kept);
        dovecotStop(&server);
        std::filesystem::remove_all(stateHome);
    }

    std::string host() const { return "imaps://localhost:" + std::to_string(server.imapsPort); }
    std::string statePath() const { return stateHome + "/pollnap/" + name + ".seen"; }

    int check(NewMail *found)
    {
        return newmailCheck(host().c_str(), "alice", "secret", SASL_NONE, &kept, found);
    }
    int check()
    {
        NewMail found;
        return check(&found);
    }
    // A second client, over the clear-text port.
    std::string other(const std::vector<std::string> &commands)
    {
        std::vector<std::string> all = {"LOGIN alice secret"};
        all.insert(all.end(), commands.begin(), commands.end());
        all.push_back("LOGOUT");
        return imapRawSession(server.imapPort, all);
    }
    void create(const std::vector<std::string> &folders)
    {
        std::vector<std::string> commands;
        for (const std::string &folder : folders) commands.push_back("CREATE \"" + folder + "\"");
        other(commands);
    }
    // Delivered through the server, as NOTIFY needs it to be.
    void append(const std::string &folder, const std::string &text)
    {
        std::string answer = other({"APPEND \"" + folder + "\" {" + std::to_string(text.size()) + "+}\r\n" + text});
        ASSERT_NE(answer.find("z2 OK"), std::string::npos) << answer;
    }
    // The interval, or the push: without NOTIFY the worker waits in IDLE
    // on INBOX for the interval and counts every folder after it; with
    // NOTIFY the server ends the wait. Either way the check after it counts.
    int afterWait(NewMail *found)
    {
        EXPECT_EQ(imapKeptPolls(&kept), GetParam().notify ? 0 : 1);
        if (!GetParam().notify) imapIdle(&kept, -1, 300);
        return check(found);
    }
    SeenState state()
    {
        SeenState s;
        seenLoad(statePath(), &s);
        return s;
    }
};

// FOLDERS forms against one mailbox of four folders and Junk.
struct Form {
    const char *folders;
    int count;         // unseen messages in the folders taken
    int mailFolders;   // folders with unseen mail among them
};

TEST_P(Folders, TakesTheFoldersNamed)
{
    create({"Lists", "Lists/pollnap", "Junk", ENTWUERFE_UTF7, "Empty"});
    ASSERT_TRUE(dovecotDeliverRaw(&server, message("inbox")));
    for (int i = 0; i < 2; i++) ASSERT_TRUE(dovecotDeliverInto(&server, "Lists", message("list")));
    ASSERT_TRUE(dovecotDeliverInto(&server, "Lists/pollnap", message("sub")));
    ASSERT_TRUE(dovecotDeliverInto(&server, "Junk", message("spam")));
    ASSERT_TRUE(dovecotDeliverInto(&server, ENTWUERFE_UTF7, message("draft")));
    const Form forms[] = {
        {"*", 5, 4},                               // Junk left out
        {"Lists", 2, 1},
        {"inbox, Lists/pollnap", 2, 2},            // INBOX in any case, spaces around names
        {"Nowhere,Lists", 2, 1},                   // a name not there is left out
        {"Junk", 1, 1},                            // named, a special folder counts
        {"Lists%2Cx", 0, 0},                       // a comma within a name: no such folder
        {ENTWUERFE, 1, 1},
        {"Empty", 0, 0},
    };
    for (const Form &form : forms) {
        newmailSetFolders(form.folders);
        NewMail found;
        EXPECT_EQ(check(&found), form.count) << form.folders;
        EXPECT_EQ(found.mailFolders, form.mailFolders) << form.folders;
    }

    // The list to choose from, by a check on the kept session and by one
    // that logs in: every folder in UTF-8, the special ones marked.
    const std::vector<std::string> every = {"Empty", ENTWUERFE, "INBOX", "Junk", "Lists", "Lists/pollnap"};
    for (bool keptOpen : {true, false}) {
        SCOPED_TRACE(keptOpen ? "on the kept session" : "with a login");
        if (!keptOpen) imapClose(&kept);
        ImapFolderChoices choices;
        imapKeptListInto(&kept, &choices);
        EXPECT_EQ(check(), 0);
        imapKeptListInto(&kept, nullptr);
        ASSERT_EQ(choices.listed, 1);
        std::vector<std::string> names = choices.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, every);
        for (size_t i = 0; i < choices.names.size(); i++)
            EXPECT_EQ(choices.special[i], choices.names[i] == "Junk") << choices.names[i];
        EXPECT_EQ(imapKeptOpen(&kept), 1) << "the session stays for the next check";
    }
}

// New mail in a subfolder is told, with the folder's name; a message in
// Junk never counts.
TEST_P(Folders, NewMailInASubfolderIsToldAndJunkIsNot)
{
    create({"Lists", "Junk"});
    newmailSetFolders("*");
    ASSERT_EQ(check(), 0);
    NewMail found;
    if (GetParam().notify) {
        std::thread deliver([this] {
            append("Junk", message("spam"));
            append("Lists", message("list"));
        });
        // The push ends the wait: IDLE on INBOX alone would hear of neither.
        int count = 0;
        for (int waits = 0; waits < 5 && count == 0; waits++) {
            ASSERT_EQ(imapIdle(&kept, -1, 30000), IMAP_IDLE_NOTICE);
            count = check(&found);
        }
        deliver.join();
        EXPECT_EQ(count, 1);
    } else {
        append("Junk", message("spam"));
        append("Lists", message("list"));
        EXPECT_EQ(afterWait(&found), 1);
    }
    EXPECT_EQ(found.fresh, 1);
    ASSERT_EQ(found.named, 1);
    EXPECT_STREQ(found.folder[0], "Lists");
    EXPECT_STREQ(found.headers[0].subject, "list");
    EXPECT_EQ(found.mailFolders, 1);
    EXPECT_STREQ(found.mailFolder[0], "Lists");
    EXPECT_EQ(found.mailCount[0], 1);
    // Nothing is told twice, not after a restart either.
    EXPECT_EQ(afterWait(&found), 1);
    EXPECT_EQ(found.fresh, 0);
    imapClose(&kept);
    newmailBegin(name, NOTIFY_FULL, "");
    EXPECT_EQ(check(&found), 1);
    EXPECT_EQ(found.fresh, 0);
}

TEST_P(Folders, NamesBeyondAsciiGoAsModifiedUtf7)
{
    create({ENTWUERFE_UTF7});
    newmailSetFolders((std::string("INBOX,") + ENTWUERFE).c_str());
    ASSERT_EQ(check(), 0);
    ASSERT_TRUE(dovecotDeliverInto(&server, ENTWUERFE_UTF7, message("draft")));
    NewMail found;
    EXPECT_EQ(afterWait(&found), 1);
    EXPECT_EQ(found.fresh, 1);
    EXPECT_STREQ(found.folder[0], ENTWUERFE);
    EXPECT_STREQ(found.mailFolder[0], ENTWUERFE);
    SeenState s = state();
    ASSERT_EQ(s.kind, SEEN_FOLDERS);
    ASSERT_NE(seenFolder(s, ENTWUERFE_UTF7), nullptr);
    EXPECT_EQ(seenFolder(s, ENTWUERFE_UTF7)->highestUid, 1u);
}

// A folder deleted while watched drops out at the next count, which does
// not fail; a folder made meanwhile comes in, its mail taken as known.
TEST_P(Folders, FolderDeletedWhileWatchedDropsOut)
{
    create({"Lists", "Old"});
    ASSERT_TRUE(dovecotDeliverInto(&server, "Lists", message("list")));
    ASSERT_TRUE(dovecotDeliverInto(&server, "Old", message("old")));
    newmailSetFolders("*");
    ASSERT_EQ(check(), 2);
    SeenState before = state();
    ASSERT_NE(seenFolder(before, "Old"), nullptr);
    other({"DELETE Old", "CREATE New"});
    ASSERT_TRUE(dovecotDeliverInto(&server, "New", message("new")));
    NewMail found;
    EXPECT_EQ(afterWait(&found), 2);
    EXPECT_EQ(found.fresh, 0);
    SeenState s = state();
    EXPECT_EQ(seenFolder(s, "Old"), nullptr);
    EXPECT_NE(seenFolder(s, "New"), nullptr);
    EXPECT_NE(seenFolder(s, "Lists"), nullptr);
}

TEST_P(Folders, TwoHundredFolders)
{
    std::vector<std::string> folders;
    for (int i = 0; i < 200; i++) folders.push_back("Box/" + std::to_string(1000 + i));
    create(folders);
    for (int i = 0; i < 200; i += 10) ASSERT_TRUE(dovecotDeliverInto(&server, folders[i], message("box")));
    newmailSetFolders("*");
    NewMail found;
    ASSERT_EQ(check(&found), 20);
    EXPECT_EQ(found.mailFolders, 20);
    EXPECT_EQ(found.mailCount[0], 1);
    EXPECT_EQ(state().folders.size(), 201u);   // INBOX and the 200; Box holds no messages
    ASSERT_TRUE(dovecotDeliverInto(&server, folders[155], message("late")));
    EXPECT_EQ(afterWait(&found), 21);
    EXPECT_EQ(found.fresh, 1);
    EXPECT_STREQ(found.folder[0], "Box/1155");
}

INSTANTIATE_TEST_SUITE_P(Servers, Folders, testing::Values(
    Variant{"notify", nullptr, true},
    Variant{"withoutNotify", "NOTIFY", false},
    Variant{"withoutNotifyOrListStatus", "NOTIFY LIST-STATUS", false}));

}  // namespace
