// The password's scrambling by the user name, in both directions.
#include "settings/account.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

using namespace std::literals;

namespace {

// The 128 stored bytes: the significant part, zeros behind.
std::string stored128(std::string_view significant)
{
    std::string s(significant);
    s.resize(ACCOUNT_TEXT_SIZE, '\0');
    return s;
}

struct ScrambleCase {
    const char *what;
    std::string password;
    const char *user;
    std::string_view significant;  // the PASS bytes up to the scrambled terminator
};

const std::string longPassword(127, 'A');

const ScrambleCase scrambleCases[] = {
    {"one-byte key", "abc", "k", "\x0a\x09\x08" "k"sv},
    // 'b' meets the key byte 'b': a zero inside the value, and the bytes go on.
    {"byte equal to its key byte", "ab", "b", "\x03\x00" "b"sv},
    {"key equal to the password", "secret", "secret", "\0\0\0\0\0\0" "s"sv},
    // s^a e^b c^a r^b e^a t^b, then the terminator meets 'a' again.
    {"user name shorter than the password", "secret", "ab", "\x12\x07\x02\x10\x04\x16" "a"sv},
    // Only "lon" of the key is used.
    {"user name longer than the password", "pw", "longname", "\x1c\x18" "n"sv},
    {"empty password", "", "user", "u"sv},
};

}  // namespace

TEST(Scramble, Table)
{
    for (const auto &c : scrambleCases) {
        SCOPED_TRACE(c.what);
        char stored[ACCOUNT_TEXT_SIZE];
        std::memset(stored, 0x55, sizeof stored);
        scramblePass(c.password.c_str(), c.user, stored);
        EXPECT_EQ(std::string(stored, sizeof stored), stored128(c.significant));

        char password[ACCOUNT_TEXT_SIZE];
        std::memset(password, 0x55, sizeof password);
        EXPECT_EQ(unscramblePass(stored, c.user, password), 1);
        EXPECT_EQ(std::string(password, sizeof password), stored128(c.password));
    }
}

// A password of 127 bytes fills all 128: the last is the scrambled terminator.
TEST(Scramble, LongestPasswordFillsAll128Bytes)
{
    char stored[ACCOUNT_TEXT_SIZE];
    scramblePass(longPassword.c_str(), "B", stored);
    for (int i = 0; i < 127; i++) ASSERT_EQ(stored[i], 'A' ^ 'B') << i;
    EXPECT_EQ(stored[127], 'B');

    char password[ACCOUNT_TEXT_SIZE];
    EXPECT_EQ(unscramblePass(stored, "B", password), 1);
    EXPECT_EQ(std::string(password), longPassword);
}

// Descrambling ends at the first zero result; what lies behind is not looked at.
TEST(Scramble, DescramblingStopsAtTheFirstZeroResult)
{
    char stored[ACCOUNT_TEXT_SIZE];
    scramblePass("ab", "x", stored);
    std::memset(stored + 3, 0x77, sizeof stored - 3);
    char password[ACCOUNT_TEXT_SIZE];
    std::memset(password, 0x55, sizeof password);
    EXPECT_EQ(unscramblePass(stored, "x", password), 1);
    EXPECT_EQ(std::string(password, sizeof password), stored128("ab"));
}

// A stored zero byte is a password byte equal to its key byte, not the end.
TEST(Scramble, StoredZeroIsNoEndMark)
{
    const char stored[ACCOUNT_TEXT_SIZE] = {'\0', '\0', 'z' ^ 'y', 'k'};
    char password[ACCOUNT_TEXT_SIZE];
    EXPECT_EQ(unscramblePass(stored, "key", password), 1);
    EXPECT_STREQ(password, "kez");
}

// No zero result within 128 bytes: a damaged value or another key. The
// password comes back empty and terminated.
TEST(Scramble, NoTerminatorGivesEmptyPassword)
{
    char stored[ACCOUNT_TEXT_SIZE];
    std::memset(stored, 0x01, sizeof stored);
    char password[ACCOUNT_TEXT_SIZE];
    std::memset(password, 0x55, sizeof password);
    EXPECT_EQ(unscramblePass(stored, "b", password), 0);
    EXPECT_EQ(std::string(password, sizeof password), stored128(""));
}

// Another user name gives another password, with no sign of it.
TEST(Scramble, WrongUserNameGivesWrongPassword)
{
    char stored[ACCOUNT_TEXT_SIZE];
    scramblePass("secret", "alice", stored);
    char password[ACCOUNT_TEXT_SIZE];
    unscramblePass(stored, "alicf", password);
    EXPECT_STRNE(password, "secret");
}
