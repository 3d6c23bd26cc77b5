// A new message's sender and subject from the header block a server sends:
// what the decoding gives for the forms mail really takes, and what it never
// gives, whatever the bytes.
#include "mailwatch/headers.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

// A case's name as GoogleTest allows it.
static std::string caseName(const char *name)
{
    // Each character that is not a letter or digit becomes an underscore, so "UTF-8 base64" turns
    // into "UTF_8_base64". Names within one table must still differ after this, since GoogleTest
    // refuses duplicate test names. The cast matters because isalnum is undefined for a negative
    // char.
    std::string out;
    for (const char *c = name; *c; c++) out += isalnum((unsigned char)*c) ? *c : '_';
    return out;
}

// One header block with the two texts expected from it. An empty sender or subject is an
// expectation too: the field must come out as an empty string. The block is a std::string because
// the decoder gets a pointer and a length, not a terminated text.
struct DecodeCase {
    const char *name;
    std::string block;
    const char *sender;
    // Null stands for a subject cut to HEADER_CHARS times "é", which the test builds itself since
    // the length depends on that constant.
    const char *subject;
};

// The unit is a string, not a char, so it can be a multi-byte character such as "é" or a whole
// encoded word. A count of zero gives an empty string.
static std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Some literals are split, as in "\x9F" "e", because a hex escape takes in every hex digit that
// follows: written as one, it would read the "e" as part of the number. The sender cases fix an
// order of choice: a name that is not empty wins, otherwise the address is shown, and a group
// gives its first member.
static const std::vector<DecodeCase> decodeCases = {
    {"name and address", "From: Alice Example <alice@example.org>\r\nSubject: Lunch\r\n\r\n", "Alice Example", "Lunch"},
    {"address alone", "From: bob@example.org\r\n\r\n", "bob@example.org", ""},
    {"address in angles", "From: <carol@example.org>\r\n\r\n", "carol@example.org", ""},
    {"quoted name", "From: \"Doe, Jane\" <jane@example.org>\r\n\r\n", "Doe, Jane", ""},
    {"empty name", "From: \"\" <erin@example.org>\r\n\r\n", "erin@example.org", ""},
    {"group", "From: team: dave@example.org, eve@example.org;\r\n\r\n", "dave@example.org", ""},
    {"names in any case", "FROM: x@example.org\r\nsubject: lower\r\n\r\n", "x@example.org", "lower"},
    {"bare line feeds", "Subject: unix\nFrom: Unix <u@example.org>\n\n", "Unix", "unix"},
    {"no blank line at the end", "Subject: cut short", "", "cut short"},
    {"folded subject", "Subject: a long\r\n\tsubject\r\n  line\r\n\r\n", "", "a long subject line"},
    {"UTF-8 base64", "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\n", "", "Grüße"},
    {"UTF-8 quoted-printable", "Subject: =?utf-8?q?caf=C3=A9_au_lait?=\r\n\r\n", "", "café au lait"},
    {"ISO-8859-1", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n\r\n", "", "Grüße"},
    {"ISO-8859-2", "Subject: =?ISO-8859-2?Q?=A3=F3d=BC?=\r\n\r\n", "", "Łódź"},
    {"ISO-8859-15", "Subject: =?iso-8859-15?q?=A4_5?=\r\n\r\n", "", "€ 5"},
    {"Windows-1252", "Subject: =?windows-1252?Q?=80_=93quoted=94?=\r\n\r\n", "", "€ “quoted”"},
    {"Windows-1251", "Subject: =?windows-1251?B?z/Do4uXy?=\r\n\r\n", "", "Привет"},
    {"ISO-2022-JP", "Subject: =?ISO-2022-JP?B?GyRCN29MPiROJUYlOSVIGyhC?=\r\n\r\n", "", "件名のテスト"},
    {"ISO-2022-JP sender", "From: =?iso-2022-jp?B?GyRCOzNFREJATzobKEI=?= <yamada@example.jp>\r\n\r\n", "山田太郎", ""},
    {"raw ISO-2022-JP", "Subject: \x1b$B7oL>$N%F%9%H\x1b(B\r\n\r\n", "", "件名のテスト"},
    {"raw ISO-2022-JP sender", "From: \x1b$B;3EDB@O:\x1b(B <yamada@example.jp>\r\n\r\n", "山田太郎", ""},
    {"raw ISO-2022-JP and encoded word", "Subject: \x1b$B%F%9%H\x1b(B =?UTF-8?Q?caf=C3=A9?=\r\n\r\n", "", "テスト café"},
    {"encoded words side by side", "Subject: =?UTF-8?Q?a?= =?UTF-8?Q?b?=\r\n\r\n", "", "ab"},
    {"encoded word folded", "Subject: =?UTF-8?Q?one?=\r\n =?UTF-8?Q?_two?=\r\n\r\n", "", "one two"},
    {"encoded and plain", "Subject: Re: =?UTF-8?B?R3LDvMOfZQ==?= again\r\n\r\n", "", "Re: Grüße again"},
    {"encoded name", "From: =?UTF-8?Q?J=C3=B6rg?= <j@example.de>\r\n\r\n", "Jörg", ""},
    {"raw UTF-8", "Subject: Gr\xC3\xBC\xC3\x9F" "e\r\n\r\n", "", "Grüße"},
    {"raw Latin-1", "Subject: Gr\xFC\xDF" "e\r\n\r\n", "", "Grüße"},
    {"controls in the field", "Subject: a\x01" "b\x7F" "c\r\n\r\n", "", "abc"},
    {"encoded controls", "Subject: =?UTF-8?Q?a=07b=0D=0Ac=09d?=\r\n\r\n", "", "ab c d"},
    {"encoded C1 control", "Subject: =?UTF-8?Q?a=C2=85b?=\r\n\r\n", "", "ab"},
    {"direction override", "Subject: =?UTF-8?Q?abc=E2=80=AEdef?=\r\n\r\n", "", "abcdef"},
    {"encoded line separator", "Subject: =?UTF-8?Q?Lunch=E2=80=A8and_99_more?=\r\n\r\n", "", "Lunch and 99 more"},
    {"encoded zero-width space", "From: =?UTF-8?Q?Pay=E2=80=8Bpal?= <x@example.org>\r\n\r\n", "Paypal", ""},
    {"raw byte order mark", "Subject: \xEF\xBB\xBFhello\r\n\r\n", "", "hello"},
    {"markup stays text", "Subject: <b>bold</b> & co\r\n\r\n", "", "<b>bold</b> & co"},
    {"long subject cut", "Subject: =?UTF-8?B?" + repeat("w6nDqcOp", 100) + "?=\r\n\r\n", "", nullptr},
    {"other fields ignored", "To: t@example.org\r\nFrom: F <f@example.org>\r\nDate: x\r\nSubject: s\r\n\r\n", "F", "s"},
    {"nothing", "", "", ""},
};

// GoogleTest names a case by its name, not by its bytes.
static void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeadersDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HeadersDecode, GivesSenderAndSubject)
{
    const DecodeCase &c = GetParam();
    MailHeaders h;
    // The size is passed as it is, so a block without a closing blank line, or an empty one, must
    // end at its length.
    int found = headersDecode(c.block.data(), c.block.size(), &h);
    EXPECT_STREQ(h.sender, c.sender);
    if (c.subject) {
        EXPECT_STREQ(h.subject, c.subject);
    } else {
        // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so the expected
        // text is 2 * HEADER_CHARS bytes long.
        EXPECT_EQ(std::string(h.subject), repeat("é", HEADER_CHARS));   // cut on a character boundary
    }
    // The condition groups as (sender or subject) ? 1 : 0, so one field with text is enough for 1.
    // Only the case "nothing" expects 0.
    EXPECT_EQ(found, h.sender[0] || h.subject[0] ? 1 : 0);
}

// The last argument names each test after its case, giving for example
// Forms/HeadersDecode.GivesSenderAndSubject/ISO_8859_1, which a test filter can pick out; without
// it the cases would be numbered.
INSTANTIATE_TEST_SUITE_P(Forms, HeadersDecode, ::testing::ValuesIn(decodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &p) { return caseName(p.param.name); });

// The direction marks and isolates, the invisible marks and the line and
// paragraph separators, as UTF-8: none may come out.
static bool hiddenMark(const unsigned char *s, int length)
{
    // Joins the payload bits of the lead byte and the continuation bytes: E2 80 AE gives 0x2000 +
    // 0 + 0x2E = U+202E, and D8 9C gives 0x600 + 0x1C = U+061C. Other lengths give 0, which
    // matches no mark below. The caller must have checked the continuation bytes first, as they
    // are read here without a test.
    long c = length == 2 ? (s[0] & 0x1F) << 6 | (s[1] & 0x3F)
           : length == 3 ? (s[0] & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F) : 0;
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// What holds for any text that comes out: valid UTF-8 (U+FFFD where the
// bytes were none), no control characters or marks above, at most
// HEADER_CHARS characters.
static void expectFit(const char *text)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    int chars = 0;
    // i moves by whole characters and chars counts them, so the limit at the end is compared with
    // characters rather than bytes.
    for (size_t i = 0; s[i]; chars++) {
        unsigned char c = s[i];
        // 0x80 to 0xBF are continuation bytes, C0 and C1 could only start overlong forms, and F5
        // upwards would lie beyond U+10FFFF; all of these get length 0.
        int length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // This has to be an ASSERT: it leaves the function, whereas going on with length 0 would
        // never advance i and loop forever.
        ASSERT_NE(length, 0) << "bad lead byte in " << text;
        // The terminating zero fails this test as well, so a character cut short at the end of the
        // text stops here before anything past the terminator is read.
        for (int k = 1; k < length; k++) ASSERT_EQ(s[i + k] & 0xC0, 0x80) << "bad continuation in " << text;
        if (length == 1) {
            EXPECT_GE(c, 0x20) << "control in " << text;
            EXPECT_NE(c, 0x7F) << "control in " << text;
        }
        if (length == 2) {
            // C2 80 to C2 9F encode U+0080 to U+009F, the C1 controls; C2 A0, the no-break space,
            // is the first one allowed.
            EXPECT_FALSE(c == 0xC2 && s[i + 1] < 0xA0) << "C1 control in " << text;
        }
        if (length > 1) {
            EXPECT_FALSE(hiddenMark(s + i, length)) << "direction or invisible mark, or separator, in " << text;
        }
        i += length;
    }
    EXPECT_LE(chars, HEADER_CHARS);
}

// These blocks have no expected text, only the limits that expectFit checks. The one with zero
// bytes inside needs its explicit length, as a string built from the literal alone would end at
// the first zero. The repeated ones are long input made of marks and separators that must not come
// out.
static const std::vector<std::string> brokenBlocks = {
    "Subject: =?x-no-such-charset?Q?abc=FF?=\r\n\r\n",
    "Subject: =?UTF-8?B?////?=\r\n\r\n",
    "Subject: =?UTF-8?Q?a=FF=FEb=C3?=\r\n\r\n",
    "Subject: =?UTF-8?B?wA==?= =?UTF-8?B?rw==?=\r\n\r\n",
    "Subject: =?ISO-2022-JP?B?GyRCJUY=?=\r\n\r\n",            // shifted in, never out
    "Subject: =?ISO-2022-JP?B?GyRC/////w==?=\r\n\r\n",
    "Subject: =?UTF-8?X?abc?=\r\n\r\n",
    "Subject: \x1b$B\xFF\xFE%F\r\n\r\n",                         // shifted, then bytes JIS has not
    "From: \x1b$@;3ED\r\n\r\n",
    "Subject: =?UTF-8?Q?unterminated\r\n\r\n",
    "Subject: =??Q?abc?=\r\n\r\n",
    "Subject: =?UTF-8*de?Q?abc?=\r\n\r\n",
    "From: <<<@@@>>> \"unclosed\r\n\r\n",
    "From: =?UTF-8?B?AAEC?= <a@b>\r\n\r\n",
    "From: a@\xFF\xFE.example\r\n\r\n",
    "From: team: ;\r\n\r\n",
    "Subject: \xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF\r\n\r\n",
    std::string("Subject: a\0b\r\nFrom: c\0d\r\n\r\n", 28),
    "Subject: " + std::string(100000, 'x') + "\r\n\r\n",
    "Subject: " + repeat("=?UTF-8?Q?=E2=80=AE?=", 5000) + "\r\n\r\n",
    "Subject: " + repeat("=?UTF-8?Q?=E2=80=A8=E2=80=8B=EF=BB=BF=D8=9C?=", 3000) + "\r\n\r\n",
    repeat(" \r\n", 1000),
    ":\r\n:\r\n: x\r\n",
};

TEST(HeadersDecodeBroken, NeverGivesUnfitText)
{
    for (const std::string &block : brokenBlocks) {
        // Names the block in a failure, which the messages of expectFit do not; cutting it to 60
        // bytes keeps the block of 100000 letters out of the output.
        SCOPED_TRACE(block.substr(0, 60));
        MailHeaders h;
        headersDecode(block.data(), block.size(), &h);
        expectFit(h.sender);
        expectFit(h.subject);
    }
}

// The library is made ready by whichever thread decodes first; several at once
// must all get the same, right answer.
TEST(HeadersDecodeThreads, FirstUseFromManyThreads)
{
    std::string block = "From: =?UTF-8?Q?J=C3=B6rg?= <j@example.de>\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n\r\n";
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves its elements. Each thread writes
    // only its own one, which is why no lock is needed.
    std::vector<MailHeaders> results(4);
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            // The captured i is a copy, since the loop changes its own while the thread runs. Each
            // round overwrites the last, so the checks below see the result of the 50th.
            for (int k = 0; k < 50; k++) headersDecode(block.data(), block.size(), &results[i]);
        });
    // The results may be read only after every join, and a std::thread destroyed while still
    // joinable would end the program.
    for (std::thread &t : threads) t.join();
    for (const MailHeaders &h : results) {
        EXPECT_STREQ(h.sender, "Jörg");
        EXPECT_STREQ(h.subject, "Grüße");
    }
}

// Two limits apply at once: maxChars counts characters, outSize counts bytes with the terminator.
// With outSize 6, "ééé" gives "éé": four bytes and the terminator fit, while a third character
// would need seven.
struct CleanCase {
    const char *name;
    std::string in;
    int maxChars;
    size_t outSize;
    const char *out;
};

// Bytes that are not valid UTF-8 become one U+FFFD each, so F4 90 80 80 gives four. Separators act
// as spaces, while invisible marks vanish and do not count towards the cut. A space that would end
// the text is dropped: "ab cd" cut at 3 gives "ab", not "ab ".
static const std::vector<CleanCase> cleanCases = {
    {"plain", "hello", 120, HEADER_TEXT_SIZE, "hello"},
    {"spaces collapse and trim", "  a \t\r\n b  ", 120, HEADER_TEXT_SIZE, "a b"},
    {"controls dropped", "a\x01\x1b[31mb\x7f", 120, HEADER_TEXT_SIZE, "a[31mb"},
    {"stray continuation", "a\x80" "b", 120, HEADER_TEXT_SIZE, "a\xEF\xBF\xBD" "b"},
    {"lead byte cut short", "a\xC3", 120, HEADER_TEXT_SIZE, "a\xEF\xBF\xBD"},
    {"lead byte before ASCII", "\xE2" "ab", 120, HEADER_TEXT_SIZE, "\xEF\xBF\xBD" "ab"},
    {"overlong slash", "\xC0\xAF", 120, HEADER_TEXT_SIZE, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", 120, HEADER_TEXT_SIZE, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"four-byte character kept", "\xF0\x9F\x90\xB9", 120, HEADER_TEXT_SIZE, "\xF0\x9F\x90\xB9"},
    {"cut after max characters", "ééé", 2, HEADER_TEXT_SIZE, "éé"},
    {"a space counts", "a b c", 3, HEADER_TEXT_SIZE, "a b"},
    {"no space left at the cut", "ab cd", 3, HEADER_TEXT_SIZE, "ab"},
    {"cut where the buffer ends", "ééé", 120, 6, "éé"},
    {"no room for one character", "é", 120, 2, ""},
    {"empty", "", 120, HEADER_TEXT_SIZE, ""},
    // U+2028 and U+2029 would start a line of their own in a notice.
    {"line separator a space", "a\xE2\x80\xA8" "b", 120, HEADER_TEXT_SIZE, "a b"},
    {"paragraph separator a space", "a\xE2\x80\xA9" "b", 120, HEADER_TEXT_SIZE, "a b"},
    {"forged line", "Lunch\xE2\x80\xA8" "and 99 more", 120, HEADER_TEXT_SIZE, "Lunch and 99 more"},
    {"separators at the ends", "\xE2\x80\xA9\xE2\x80\xA8" "a\xE2\x80\xA8\xE2\x80\xA9", 120, HEADER_TEXT_SIZE, "a"},
    {"separators and spaces one", "a \xE2\x80\xA8\xE2\x80\xA9\r\n\t" "b", 120, HEADER_TEXT_SIZE, "a b"},
    {"only separators", "\xE2\x80\xA8\xE2\x80\xA9", 120, HEADER_TEXT_SIZE, ""},
    // Invisible marks: Arabic letter mark, zero-width space, non-joiner,
    // joiner, byte order mark.
    {"U+061C dropped", "a\xD8\x9C" "b", 120, HEADER_TEXT_SIZE, "ab"},
    {"U+200B dropped", "a\xE2\x80\x8B" "b", 120, HEADER_TEXT_SIZE, "ab"},
    {"U+200C dropped", "a\xE2\x80\x8C" "b", 120, HEADER_TEXT_SIZE, "ab"},
    {"U+200D dropped", "a\xE2\x80\x8D" "b", 120, HEADER_TEXT_SIZE, "ab"},
    {"U+FEFF dropped", "a\xEF\xBB\xBF" "b", 120, HEADER_TEXT_SIZE, "ab"},
    {"marks at the ends", "\xEF\xBB\xBF\xD8\x9C" "a\xE2\x80\x8B\xE2\x80\x8D", 120, HEADER_TEXT_SIZE, "a"},
    {"marks side by side", "a\xD8\x9C\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xEF\xBB\xBF" "b", 120,
     HEADER_TEXT_SIZE, "ab"},
    {"only marks", "\xD8\x9C\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xEF\xBB\xBF", 120, HEADER_TEXT_SIZE, ""},
    {"marks between spaces", "a \xE2\x80\x8B \xEF\xBB\xBF b", 120, HEADER_TEXT_SIZE, "a b"},
    {"marks around a separator", "a\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF" "b", 120, HEADER_TEXT_SIZE, "a b"},
    {"marks take no place in the cut", "a\xE2\x80\x8B\xE2\x80\x8C" "bc", 2, HEADER_TEXT_SIZE, "ab"},
    // Their neighbours are shown: hair space, hyphen, hyphenation point,
    // narrow no-break space, Arabic semicolon, U+FEFE.
    {"neighbours kept", "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xD8\x9B\xEF\xBB\xBE", 120,
     HEADER_TEXT_SIZE, "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xD8\x9B\xEF\xBB\xBE"},
};

static void PrintTo(const CleanCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeaderClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(HeaderClean, MakesTextFit)
{
    const CleanCase &c = GetParam();
    // The filling of 'X' makes a missing terminator show, even where the expected text is empty.
    std::vector<char> out(c.outSize, 'X');
    size_t n = headerClean(c.in.data(), c.in.size(), out.data(), out.size(), c.maxChars);
    EXPECT_STREQ(out.data(), c.out);
    // The result is the length in bytes without the terminator: 4 for "éé".
    EXPECT_EQ(n, strlen(c.out));
}

INSTANTIATE_TEST_SUITE_P(Texts, HeaderClean, ::testing::ValuesIn(cleanCases),
                         [](const ::testing::TestParamInfo<CleanCase> &p) { return caseName(p.param.name); });
