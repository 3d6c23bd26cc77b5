// The new-mail notice's words for each NOTIFY value: the count, the lines of
// the newest messages, the rest counted, and text from a server that must
// neither break the markup nor the line.
#include "window/notice.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

// A case's name as GoogleTest allows it.
static std::string caseName(const char *name)
{
    std::string out;
    // A plain char may be negative for bytes above 127, and isalnum is undefined for those, hence
    // the cast. "four messages: one more" becomes "four_messages__one_more". Names that differ
    // only in punctuation would collide, and GoogleTest rejects duplicates.
    for (const char *c = name; *c; c++) out += isalnum((unsigned char)*c) ? *c : '_';
    return out;
}

// These set only sender and subject. The folder, the third value, stays at its default, so the
// lines expected for them carry no "(in ...)" part.
static const NoticeMessage alice = {"Alice", "Lunch"};
static const NoticeMessage bob = {"Bob", "Re: Lunch"};
static const NoticeMessage carol = {"Carol", "Minutes"};
static const NoticeMessage dave = {"Dave", "Invoice"};

static std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// One row holds noticeText's input and what it must give. newCount and messages need not agree:
// 1000 with four messages read expects three lines and "and 997 more", while 1 with two read
// expects a summary of 2.
struct NoticeCase {
    const char *name;
    NoticeDetail detail;
    int newCount;
    std::vector<NoticeMessage> messages;
    bool markup;
    int shown;              // noticeText's result
    std::string summary;
    std::string body;
};

// The table below keeps c_str() pointers into these strings, so they must be defined before it,
// which fixes the order of initialisation within the file, and must live as long as it does.
static const std::string longName = repeat("a", 100), longSubject = repeat("b", 100);
static const std::string ampersands = repeat("&", 200);

// Limits count characters before escaping, not bytes: "x — " is 4 characters, so 116 ampersands
// fill a line of 120. A folder's suffix is kept and the subject gives way: "Alice — " takes 8 and
// " (in Entwürfe)" 14, with ü as one character. Some literals are split because a hex escape
// swallows the hex digits after it, as it would the "a" of "and".
static const std::vector<NoticeCase> noticeCases = {
    {"one message", NOTICE_MESSAGES, 1, {alice}, true, 1, "1 new for alice on mail.example.org", "Alice — Lunch"},
    {"three messages", NOTICE_MESSAGES, 3, {alice, bob, carol}, true, 1, "3 new for alice on mail.example.org",
     "Alice — Lunch\nBob — Re: Lunch\nCarol — Minutes"},
    {"four messages: one more", NOTICE_MESSAGES, 4, {alice, bob, carol, dave}, true, 1, "4 new for alice on mail.example.org",
     "Alice — Lunch\nBob — Re: Lunch\nCarol — Minutes\nand 1 more"},
    {"rest not read still counted", NOTICE_MESSAGES, 1000, {alice, bob, carol, dave}, true, 1,
     "1000 new for alice on mail.example.org", "Alice — Lunch\nBob — Re: Lunch\nCarol — Minutes\nand 997 more"},
    {"fewer read than shown", NOTICE_MESSAGES, 5, {alice, bob}, true, 1, "5 new for alice on mail.example.org",
     "Alice — Lunch\nBob — Re: Lunch\nand 3 more"},
    {"no headers read", NOTICE_MESSAGES, 4, {}, true, 1, "4 new for alice on mail.example.org", ""},
    {"count below what was read", NOTICE_MESSAGES, 1, {alice, bob}, true, 1, "2 new for alice on mail.example.org",
     "Alice — Lunch\nBob — Re: Lunch"},
    {"missing sender and subject", NOTICE_MESSAGES, 2, {{nullptr, ""}, {"", nullptr}}, true, 1,
     "2 new for alice on mail.example.org", "(unknown sender) — (no subject)\n(unknown sender) — (no subject)"},
    {"markup escaped", NOTICE_MESSAGES, 1, {{"A&B <ab@example.org>", "<b>50% off</b> & more"}}, true, 1,
     "1 new for alice on mail.example.org", "A&amp;B &lt;ab@example.org&gt; — &lt;b&gt;50% off&lt;/b&gt; &amp; more"},
    {"plain text left alone", NOTICE_MESSAGES, 1, {{"A&B <ab@example.org>", "<b>50% off</b> & more"}}, false, 1,
     "1 new for alice on mail.example.org", "A&B <ab@example.org> — <b>50% off</b> & more"},
    {"controls dropped", NOTICE_MESSAGES, 1, {{"Ev\x1b[2Jil", "two\nlines\x07"}}, false, 1,
     "1 new for alice on mail.example.org", "Ev[2Jil — two lines"},
    {"folders other than INBOX named", NOTICE_MESSAGES, 2, {{"Alice", "Lunch", "Lists"}, {"Bob", "Hi", ""}}, true, 1,
     "2 new for alice on mail.example.org", "Alice — Lunch (in Lists)\nBob — Hi"},
    {"a long line keeps its folder", NOTICE_MESSAGES, 1, {{"Alice", longSubject.c_str(), "Entw\xC3\xBC" "rfe"}}, true, 1,
     "1 new for alice on mail.example.org",
     "Alice — " + longSubject.substr(0, NOTICE_LINE_CHARS - 8 - 14) + " (in Entw\xC3\xBC" "rfe)"},
    {"a folder's name cleaned and escaped", NOTICE_MESSAGES, 1, {{"Alice", "Lunch", "a<b>\ncd"}}, true, 1,
     "1 new for alice on mail.example.org", "Alice — Lunch (in a&lt;b&gt; cd)"},
    {"separators forge no line", NOTICE_MESSAGES, 1,
     {{"Al\xE2\x80\x8Bice\xEF\xBB\xBF", "Lunch\xE2\x80\xA8" "and 99 more\xE2\x80\xA9"}}, false, 1,
     "1 new for alice on mail.example.org", "Alice — Lunch and 99 more"},
    {"invisible marks dropped", NOTICE_MESSAGES, 1,
     {{"\xD8\x9C" "Bob", "pay\xE2\x80\x8C\xE2\x80\x8Dpal \xE2\x80\xAE" "gnp.exe"}}, true, 1,
     "1 new for alice on mail.example.org", "Bob — paypal gnp.exe"},
    {"line cut at 120 characters", NOTICE_MESSAGES, 1, {{longName.c_str(), longSubject.c_str()}}, false, 1,
     "1 new for alice on mail.example.org", longName + " — " + repeat("b", 17)},
    {"cut before escaping", NOTICE_MESSAGES, 1, {{"x", ampersands.c_str()}}, true, 1, "1 new for alice on mail.example.org",
     "x — " + repeat("&amp;", 116)},
    {"count only", NOTICE_COUNT, 4, {alice, bob, carol, dave}, true, 1, "4 new for alice on mail.example.org", ""},
    {"off", NOTICE_OFF, 4, {alice}, true, 0, "", ""},
    {"nothing new", NOTICE_MESSAGES, 0, {}, true, 0, "", ""},
};

// GoogleTest names a case by its name, not by its bytes.
static void PrintTo(const NoticeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Notice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notice, Words)
{
    const NoticeCase &c = GetParam();
    NoticeText text;
    // For the rows without messages data() may be null, so the size of 0 alone has to keep
    // noticeText from reading there.
    int shown = noticeText(c.detail, "alice on mail.example.org", c.newCount, c.messages.data(), int(c.messages.size()),
                           c.markup, &text);
    // The rows with result 0 expect two empty strings, so both parts must be valid text even when
    // no notice is due.
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(std::string(text.summary), c.summary);
    EXPECT_EQ(std::string(text.body), c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, Notice, ::testing::ValuesIn(noticeCases),
                         [](const ::testing::TestParamInfo<NoticeCase> &p) { return caseName(p.param.name); });

// Under NOTIFY=1 nothing a message's headers said may reach the desktop, in
// either part of the notice, whatever the count.
TEST(NoticeCountOnly, NamesNoSenderOrSubject)
{
    std::vector<NoticeMessage> messages = {{"Secret Sender", "Secret Subject"}, alice, bob, carol, dave};
    for (int newCount : {1, 3, 5, 1000}) {
        NoticeText text;
        ASSERT_EQ(noticeText(NOTICE_COUNT, "alice on mail.example.org", newCount, messages.data(), int(messages.size()), true,
                             &text),
                  1);
        for (const NoticeMessage &m : messages)
            for (const char *word : {m.sender, m.subject}) {
                // The search is case-sensitive, which matters here: the summary names the account
                // "alice", while the message's sender is "Alice".
                EXPECT_EQ(std::string(text.summary).find(word), std::string::npos) << word;
                EXPECT_EQ(std::string(text.body).find(word), std::string::npos) << word;
            }
    }
}

// The worst a body can be, three lines of 120 escaped characters, fits.
TEST(NoticeSize, LongestBodyFits)
{
    std::string worst = repeat("&", 300);
    // The sender alone fills each line: 300 ampersands cut to 120 leave no room for the separator
    // or the subject.
    std::vector<NoticeMessage> messages(3, {worst.c_str(), worst.c_str()});
    NoticeText text;
    noticeText(NOTICE_MESSAGES, "alice on mail.example.org", 2147483647, messages.data(), 3, true, &text);
    std::string body = text.body;
    // The closing line comes last, so finding it whole shows that the body was not cut short.
    // 2147483647 less the 3 messages shown is 2147483644.
    EXPECT_EQ(body.substr(body.rfind('\n')), "\nand 2147483644 more");
    // An escaped ampersand is 5 bytes, so a line takes 600. Three lines, the two breaks between
    // them and the 20 bytes of the closing part make 1822, plus the terminating null.
    EXPECT_EQ(body.find(repeat("&amp;", 120)), 0u);
}

