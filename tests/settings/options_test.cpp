// The command line's account options: argument vectors, read once, and the
// account they leave.
#include "tests/settings/fixture.h"

#include "app/options.h"
#include "settings/options.h"

#include <initializer_list>
#include <vector>

namespace {

// One row: the arguments and the account expected once they are applied over the base account. An
// empty password means the stored one had to be dropped, since the base password is never empty.
struct OptionCase {
    const char *what;
    std::vector<std::string> args;  // after the program
    std::string host, user, password;
    LONG interval;
};

// Every row starts from this account, as the profile would have given it.
#define BASE "base.host", "base", "secret"

// Longer than the 127 bytes an account text holds beside its terminator, so the rows using it
// expect 127 of the 200. It must stay above the table, which copies it during initialization in
// order of definition.
const std::string longValue(200, 'v');

// BASE fills three fields at once: host, user and password. In "later options win", -hb replaces a
// and -w 2 replaces -w1; the password is empty because b is not base.host. Going elsewhere and
// back keeps it, so the final host decides, not each -h passed on the way.
const OptionCase optionCases[] = {
    {"no options", {}, BASE, 30},
    // Another server than the profile's never gets the stored password.
    {"-h attached", {"-hmail.example.com"}, "mail.example.com", "base", "", 30},
    {"-h separate", {"-h", "mail.example.com"}, "mail.example.com", "base", "", 30},
    {"-H", {"-H", "mail"}, "mail", "base", "", 30},
    {"-h naming the profile's server keeps the password", {"-h", "base.host"}, BASE, 30},
    {"-h elsewhere and back keeps the password", {"-h", "mail", "-hbase.host"}, BASE, 30},
    {"-h the same name without TLS is another server", {"-h", "pop3://base.host"}, "pop3://base.host", "base",
     "", 30},
    {"-h the same name on another port is another server", {"-h", "base.host:110"}, "base.host:110", "base",
     "", 30},
    {"-u attached empties the password", {"-ubob"}, "base.host", "bob", "", 30},
    {"-U separate empties the password", {"-U", "bob"}, "base.host", "bob", "", 30},
    {"-h last with nothing attached", {"-h"}, BASE, 30},
    {"-u last with nothing attached keeps the password", {"-u"}, BASE, 30},
    {"-w attached", {"-w60"}, BASE, 60},
    {"-w separate", {"-w", "60"}, BASE, 60},
    {"-W", {"-W", "60"}, BASE, 60},
    {"-w reads leading digits", {"-w12abc"}, BASE, 12},
    {"-w 0", {"-w", "0"}, BASE, 0},
    {"-w without a number", {"-w"}, BASE, 30},
    {"-w before a non-number leaves it to the scan", {"-w", "abc"}, BASE, 30},
    {"-w before an option leaves it to the scan", {"-w", "-hmail"}, "mail", "base", "", 30},
    {"-w with attached text falls back to the next argument", {"-wx", "45"}, BASE, 45},
    {"-w beyond 32 bits saturates", {"-w99999999999"}, BASE, 2147483647},
    {"-w 2^32 saturates", {"-w", "4294967296"}, BASE, 2147483647},
    {"-w 2^31 saturates", {"-w", "2147483648"}, BASE, 2147483647},
    {"-w largest", {"-w", "2147483647"}, BASE, 2147483647},
    {"-host is -h with \"ost\"", {"-host", "next"}, "ost", "base", "", 30},
    {"separate value taken whatever it looks like", {"-h", "-u"}, "-u", "base", "", 30},
    {"separate empty value", {"-h", ""}, "", "base", "", 30},
    {"later options win", {"-h", "a", "-hb", "-w1", "-w", "2"}, "b", "base", "", 2},
    {"-u then -h", {"-u", "bob", "-h", "mail", "-w", "5"}, "mail", "bob", "", 5},
    {"placement letters, unknown letters, lone '-', plain words",
     {"-x", "10", "-y20", "-l", "-tr", "-q", "-", "plain", "-Z"}, BASE, 30},
    // The placement pass takes "-hfoo" as -y's value; this pass sees an -h.
    {"another pass's separate value", {"-y", "-hfoo"}, "foo", "base", "", 30},
    {"-h over 127 bytes is cut", {"-h", longValue}, std::string(127, 'v'), "base", "", 30},
    {"-u over 127 bytes is cut", {"-u" + longValue}, "base.host", std::string(127, 'v'), "", 30},
};

}  // namespace

TEST(AccountOptions, Table)
{
    for (const auto &c : optionCases) {
        SCOPED_TRACE(c.what);
        AccountSettings base = makeAccount(BASE, 30);
        // The current account outlives a row, so each row stores the base again; otherwise a host
        // or an emptied password would carry over into the next.
        storeAccount(&base);
        std::vector<std::string> args = {"pollnap"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // By reference, because argv points into the strings of args: a copy would leave dangling
        // pointers, and args must not grow from here on.
        for (auto &arg : args) argv.push_back(arg.data());
        // Ends the vector as main's argv ends. The count passed below comes from args and leaves
        // this null out: 1 for "no options".
        argv.push_back(nullptr);
        ProgramOptions options;
        readOptions(int(args.size()), argv.data(), &options);
        applyAccountOptions(&options.account);
        EXPECT_ACCOUNT(currentAccount(), c.host.c_str(), c.user.c_str(), c.password.c_str(), c.interval);
    }
}

// The first argument is the program and is never looked at.
TEST(AccountOptions, ProgramIsNotAnOption)
{
    AccountSettings base = makeAccount(BASE, 30);
    storeAccount(&base);
    // Shaped like an attached -h: if it were read, the host would become "program" and the
    // password would be emptied. An array, since argv needs writable characters.
    char program[] = "-hprogram";
    char *argv[] = {program, nullptr};
    ProgramOptions options;
    readOptions(1, argv, &options);
    applyAccountOptions(&options.account);
    EXPECT_ACCOUNT(currentAccount(), "base.host", "base", "secret", 30);
}
