// Token sources on the worker, against real daemons on loopback: a private
// session bus with a real GNOME Keyring and a stand-in for GNOME Online
// Accounts, an OAuth 2.0 issuer of the tests' own over HTTPS (its CA the
// tests' own), and a Dovecot whose oauth2 passdb asks that issuer whether a
// token is active. Everything starts anew for each case, which runs in a
// process of its own, as the worker runs once in a process.
#include "mailwatch/biff.h"
#include "mailwatch/server.h"
#include "mailwatch/token.h"
#include "platform/oauth.h"
#include "platform/secret.h"
#include "settings/account.h"
#include "tests/mailwatch/biff_fixture.h"
#include "tests/mailwatch/certificates.h"
#include "tests/mailwatch/dovecot.h"
#include "tests/platform/keyring.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string GOA_GOOD = "goa-good-" + std::string(1500, 'g');   // known to introspection as alice's
const std::string GOA_EXPIRED = "goa-expired-token";                 // known as no more active
const char *const CLIENT = "pollnap-test-client";

std::string source(const std::string &name) { return std::string(POLLNAP_SOURCE_DIR) + "/" + name; }

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path + ".new") << text;
    std::filesystem::rename(path + ".new", path);
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits until the file exists with a line end in it, at most about 10 s.
bool awaitFile(const std::string &path)
{
    for (int i = 0; i < 1000; i++) {
        if (readFile(path).find('\n') != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// The daemons, for the whole program.
struct Daemons {
    std::string dir;
    pid_t bus = -1, keyring = -1, goa = -1, issuer = -1;
    PrivateDovecot dovecot;
    int issuerPort = 0;
    std::string issuerUrl;
} daemons;

class TokenDaemons : public testing::Environment {
public:
    void SetUp() override
    {
        sigset_t quit;   // the bus's end raises SIGTERM in GIO; the program blocks it too
        sigemptyset(&quit);
        sigaddset(&quit, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &quit, nullptr);
        char tmpl[] = "/tmp/pollnap-token-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string dir = daemons.dir = tmpl;
        for (const char *sub : {"/run", "/data", "/certs", "/issuer"}) std::filesystem::create_directories(dir + sub);
        std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "DISPLAY"})
            unsetenv(name);
        startBus();
        daemons.keyring = startProcess({"gnome-keyring-daemon", "--foreground", "--components=secrets",
                                        "--control-directory=" + dir + "/run/keyring", "--unlock"},
                                       "test password", -1);
        for (int i = 0; i < 500 && !nameHasOwner("org.freedesktop.secrets"); ++i) usleep(10000);
        ASSERT_TRUE(nameHasOwner("org.freedesktop.secrets"));
        ASSERT_TRUE(makeCertificates(dir + "/certs"));
        daemons.issuer = startProcess({"/usr/bin/python3", source("tests/mailwatch/oauth_server.py"), dir + "/issuer",
                                       dir + "/certs/good.pem", dir + "/certs/good.key", CLIENT, "alice",
                                       GOA_GOOD + "=alice", GOA_EXPIRED + "=-"},
                                      nullptr, -1);
        ASSERT_TRUE(awaitFile(dir + "/issuer/ports"));
        int introspection = 0;
        std::istringstream(readFile(dir + "/issuer/ports")) >> daemons.issuerPort >> introspection;
        daemons.issuerUrl = "https://localhost:" + std::to_string(daemons.issuerPort);
        std::string url = "http://127.0.0.1:" + std::to_string(introspection) + "/";
        ASSERT_TRUE(dovecotStartOAuthUrl(&daemons.dovecot, "alice", "secret", url.c_str()));
        dovecotDeliver(&daemons.dovecot, 2);
        writeFile(dir + "/trust.pem", readFile(daemons.dovecot.ca) + readFile(dir + "/certs/ca.pem"));
        setenv("SSL_CERT_FILE", (dir + "/trust.pem").c_str(), 1);
        writeFile(dir + "/goa.json", "{\"accounts\": []}\n");
        daemons.goa = startProcess({"/usr/bin/python3", source("tests/mailwatch/goa_standin.py"), dir + "/goa.json",
                                    dir + "/goa-calls"},
                                   nullptr, -1);
        for (int i = 0; i < 500 && !nameHasOwner("org.gnome.OnlineAccounts"); ++i) usleep(10000);
        ASSERT_TRUE(nameHasOwner("org.gnome.OnlineAccounts"));
    }
    void TearDown() override
    {
        dovecotStop(&daemons.dovecot);
        endProcess(daemons.goa);
        endProcess(daemons.issuer);
        endProcess(daemons.keyring);
        endProcess(daemons.bus);
        std::filesystem::remove_all(daemons.dir);
    }

private:
    static void startBus()
    {
        ASSERT_TRUE(startSessionBus(&daemons.bus));
    }
};

testing::Environment *const tokenDaemons = testing::AddGlobalTestEnvironment(new TokenDaemons);

std::string imapsHost() { return "imaps://localhost:" + std::to_string(daemons.dovecot.imapsPort); }
std::string starttlsHost() { return "imap://localhost:" + std::to_string(daemons.dovecot.imapPort); }
std::string pop3sHost() { return "pop3s://localhost:" + std::to_string(daemons.dovecot.tlsPort); }

class TokenFixture : public BiffFixture {
protected:
    void SetUp() override
    {
        BiffFixture::SetUp();
        std::filesystem::remove(daemons.dir + "/goa-calls");
        std::filesystem::remove(daemons.dir + "/issuer/calls");
        std::filesystem::remove(daemons.dir + "/browser.log");
        writeFile(daemons.dir + "/issuer/control.json", "{}\n");
    }

    static void setSource(const std::string &token, int auth = AUTH_USUAL)
    {
        AccountExtras extras = {};
        snprintf(extras.token, sizeof extras.token, "%s", token.c_str());
        snprintf(extras.client, sizeof extras.client, "%s", CLIENT);
        extras.auth = auth;
        storeAccountExtras(&extras);
    }

    // Checks with the worker, one after another: the state each ended in.
    std::vector<State> runChecks(int checks)
    {
        std::vector<State> ends;
        EXPECT_EQ(biffStart(hwndBiff), 1);
        EXPECT_EQ(nextState(), WAIT);
        for (int i = 1; i <= checks; i++) {
            biffWake();
            EXPECT_EQ(nextState(), POLL);
            ends.push_back(nextState());
            awaitLine("biff Wait", i + 1);
        }
        biffStop();
        return ends;
    }

    static std::vector<std::string> goaCalls()
    {
        std::vector<std::string> calls;
        for (const std::string &line : linesOf(readFile(daemons.dir + "/goa-calls")))
            if (line.rfind("GetManagedObjects", 0) != 0) calls.push_back(line);
        return calls;
    }

    static std::vector<std::string> issuerCalls() { return linesOf(readFile(daemons.dir + "/issuer/calls")); }

    // Nothing of a secret in what the program wrote: its lines, the last
    // check's detail, the files of its state folder.
    void expectNoSecret(const std::string &secret)
    {
        EXPECT_EQ(out.text().find(secret), std::string::npos);
        BiffCheck check;
        if (biffLastCheck(&check)) {
            EXPECT_EQ(std::string(check.detail).find(secret), std::string::npos);
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(stateHome)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
};

const State MAIL2 = {BIFF_MAIL, 2};
const State FAIL2 = {BIFF_FAIL, 0xFFFE};

/* GNOME Online Accounts */

struct GoaCase {
    const char *name;
    std::string account;                 // the stand-in's one account, JSON
    std::string host;                    // HOST; "" the account's
    int checks;
    std::vector<State> ends;
    std::vector<std::string> calls;      // what the stand-in was asked, in order
    std::string line;                    // a line the worker wrote; "" none asked for
};

void PrintTo(const GoaCase &c, std::ostream *os) { *os << c.name; }

std::string goaAccount(const std::string &fields)
{
    return "{\"id\": \"account_1\", \"email\": \"alice@example.com\", \"imapUser\": \"alice\", " + fields + "}";
}

class GoaTable : public TokenFixture, public testing::WithParamInterface<GoaCase> {};

TEST_P(GoaTable, FetchesBeforeEachLoginAndAgainAfterARefusal)
{
    const GoaCase &c = GetParam();
    std::string account = c.account;
    for (auto [mark, host] : {std::pair<std::string, std::string>{"IMAPS", "localhost:" + std::to_string(daemons.dovecot.imapsPort)},
                              {"IMAP", "localhost:" + std::to_string(daemons.dovecot.imapPort)}}) {
        size_t at = account.find("@" + mark + "@");
        if (at != std::string::npos) account.replace(at, mark.size() + 2, host);
    }
    writeFile(daemons.dir + "/goa.json", "{\"accounts\": [" + account + "]}\n");
    std::string host = c.host == "pop3s" ? pop3sHost() : c.host;
    setAccount(host, 3600);
    setSource("goa");
    EXPECT_EQ(runChecks(c.checks), c.ends) << out.text();
    EXPECT_EQ(goaCalls(), c.calls);
    if (!c.line.empty()) {
        EXPECT_EQ(count(c.line), 1) << out.text();
    }
    expectNoSecret(GOA_GOOD);
}

const std::string GOOD_TOKENS = "\"tokens\": [\"" + GOA_GOOD + "\"]";
const std::string IMAPS_ACCOUNT = "\"imapHost\": \"@IMAPS@\", \"ssl\": true, ";

INSTANTIATE_TEST_SUITE_P(Table, GoaTable, testing::Values(
    GoaCase{"emptyHostTakesTheAccountsImaps", goaAccount(IMAPS_ACCOUNT + GOOD_TOKENS), "", 1, {MAIL2},
            {"GetAccessToken account_1"}, ""},
    GoaCase{"emptyHostTakesTheAccountsStartTls", goaAccount("\"imapHost\": \"@IMAP@\", \"tls\": true, " + GOOD_TOKENS),
            "", 1, {MAIL2}, {"GetAccessToken account_1"}, ""},
    GoaCase{"aTokenBeforeEveryLogin", goaAccount(GOOD_TOKENS), "pop3s", 2, {MAIL2, MAIL2},
            {"GetAccessToken account_1", "GetAccessToken account_1"}, ""},
    GoaCase{"aRefusedTokenIsFetchedAgain", goaAccount(IMAPS_ACCOUNT + "\"tokens\": [\"" + GOA_EXPIRED + "\", \"" +
                                                      GOA_GOOD + "\"]"),
            "", 1, {MAIL2}, {"GetAccessToken account_1", "EnsureCredentials account_1", "GetAccessToken account_1"},
            "biff Token refused: fetching a new one"},
    GoaCase{"refusedTwiceFails", goaAccount("\"tokens\": [\"" + GOA_EXPIRED + "\"]"), "pop3s", 1, {FAIL2},
            {"GetAccessToken account_1", "EnsureCredentials account_1", "GetAccessToken account_1"},
            "biff Cause the token was refused"},
    GoaCase{"attentionNeeded", goaAccount(IMAPS_ACCOUNT + "\"attention\": true, " + GOOD_TOKENS), "", 1, {FAIL2}, {},
            "biff Cause sign in again in the desktop's Online Accounts settings (the account needs attention)"},
    GoaCase{"noAccountOfTheUser", "{\"id\": \"account_2\", \"email\": \"bob@example.com\", " + GOOD_TOKENS + "}",
            "pop3s", 1, {FAIL2}, {},
            "biff Cause sign in again in the desktop's Online Accounts settings (no online account of this user)"},
    GoaCase{"mailDisabledIsNoAccount", goaAccount("\"mailDisabled\": true, " + GOOD_TOKENS), "pop3s", 1, {FAIL2}, {},
            "biff Cause sign in again in the desktop's Online Accounts settings (no online account of this user)"},
    GoaCase{"passwordBasedGivesItsPassword", goaAccount(IMAPS_ACCOUNT + "\"oauth2\": false, \"password\": \"secret\""),
            "", 1, {MAIL2}, {"GetPassword imap-password account_1"}, ""},
    GoaCase{"noTlsNoHost", goaAccount("\"imapHost\": \"@IMAP@\", " + GOOD_TOKENS), "", 1, {FAIL2}, {},
            "biff Cause GNOME Online Accounts gave no token (the online account names no IMAP server over TLS)"}),
    [](const testing::TestParamInfo<GoaCase> &p) { return std::string(p.param.name); });

/* Signing in with an issuer */

class IssuerFixture : public TokenFixture {
protected:
    void SetUp() override
    {
        TokenFixture::SetUp();
        setenv("BROWSER", source("tests/mailwatch/browser.py").c_str(), 1);
        setenv("POLLNAP_TEST_BROWSER_LOG", (daemons.dir + "/browser.log").c_str(), 1);
        unsetenv("POLLNAP_TEST_BROWSER");
    }

    static void setControl(const std::string &json) { writeFile(daemons.dir + "/issuer/control.json", json + "\n"); }

    // The sign-in as the setup dialog's button and pollnap --sign-in run it.
    static int signIn(const std::string &host, std::string *why)
    {
        setAccount(host, 3600);
        setSource(daemons.issuerUrl);
        AccountSettings account;
        AccountExtras extras;
        copyAccount(&account);
        copyAccountExtras(&extras);
        char text[256];
        int kept = tokenSignIn(&account, &extras, text, sizeof text);
        *why = text;
        return kept;
    }

    // The refresh token the keyring keeps for the issuer and alice; "" none.
    static std::string keptRefreshToken()
    {
        char token[OAUTH_REFRESH_SIZE] = "";
        ULONG length = sizeof token - 1;
        if (PrfQuerySecret("pollnap", daemons.issuerUrl.c_str(), "alice", token, &length) != SECRET_OK) return "";
        return std::string(token, length);
    }

    static int issuerCount(const std::string &call)
    {
        auto calls = issuerCalls();
        return int(std::count(calls.begin(), calls.end(), call));
    }

    static std::vector<std::string> browserLog()
    {
        awaitFile(daemons.dir + "/browser.log");
        for (int i = 0; i < 1000 && linesOf(readFile(daemons.dir + "/browser.log")).size() < 2; i++) usleep(10000);
        return linesOf(readFile(daemons.dir + "/browser.log"));
    }

    void expectNoToken()
    {
        std::string refresh = keptRefreshToken();
        if (!refresh.empty()) expectNoSecret(refresh);
        // What the tests' issuer makes: access tokens "at-...", refresh tokens "rt-...".
        expectNoSecret("at-");
        expectNoSecret("rt-");
    }
};

struct SignInCase {
    const char *name;
    std::string (*host)();
};

void PrintTo(const SignInCase &c, std::ostream *os) { *os << c.name; }

class SignInTable : public IssuerFixture, public testing::WithParamInterface<SignInCase> {};

// The first sign-in keeps the refresh token in the keyring, answers the
// browser once and no more, and the login that follows takes its token.
TEST_P(SignInTable, KeepsTheRefreshTokenAndLogsIn)
{
    std::string why;
    ASSERT_EQ(signIn(GetParam().host(), &why), 1) << why;
    EXPECT_EQ(browserLog(), (std::vector<std::string>{"redirect 200", "second refused"}));
    EXPECT_FALSE(keptRefreshToken().empty());
    EXPECT_EQ(runChecks(1), (std::vector<State>{MAIL2})) << out.text();
    EXPECT_EQ(issuerCount("token authorization_code"), 1);
    EXPECT_EQ(issuerCount("token refresh_token"), 0);   // the access token kept in memory
    expectNoToken();
}

INSTANTIATE_TEST_SUITE_P(Table, SignInTable, testing::Values(
    SignInCase{"imaps", imapsHost}, SignInCase{"pop3s", pop3sHost}, SignInCase{"starttls", starttlsHost}),
    [](const testing::TestParamInfo<SignInCase> &p) { return std::string(p.param.name); });

struct RefreshCase {
    const char *name;
    std::string control;             // the issuer's control after the sign-in
    int expiresIn;                   // the life of the access tokens it gives
    std::vector<State> ends;         // two checks over POP3, each a login
    int refreshes;                   // refresh-token grants asked for
    std::string line;                // a line of the worker's; "" none asked for
};

void PrintTo(const RefreshCase &c, std::ostream *os) { *os << c.name; }

class RefreshTable : public IssuerFixture, public testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTable, RefreshesWithoutTheBrowser)
{
    const RefreshCase &c = GetParam();
    setControl("{\"expires_in\": " + std::to_string(c.expiresIn) + "}");
    std::string why;
    ASSERT_EQ(signIn(pop3sHost(), &why), 1) << why;
    if (!c.control.empty()) setControl(c.control);
    EXPECT_EQ(runChecks(2), c.ends) << out.text();
    EXPECT_EQ(issuerCount("authorize"), 1);   // the browser once, at the sign-in
    EXPECT_EQ(issuerCount("token refresh_token"), c.refreshes);
    if (!c.line.empty()) {
        EXPECT_EQ(count(c.line), 2) << out.text();
    }
    expectNoToken();
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshTable, testing::Values(
    // An hour to live: the access token serves both logins from memory.
    RefreshCase{"keptUntilItExpires", "", 3600, {MAIL2, MAIL2}, 0, ""},
    // Less than a minute to live counts as expired: each login refreshes.
    RefreshCase{"expiredIsRefreshed", "", 30, {MAIL2, MAIL2}, 2, ""},
    // The server refuses the kept token: refreshed once, and it logs in.
    RefreshCase{"refusedIsRefreshedOnce", "{\"generation\": 1}", 3600, {MAIL2, MAIL2}, 1, ""},
    // The refresh token revoked: sign in again, at each check.
    RefreshCase{"revokedSaysSignInAgain", "{\"generation\": 1, \"revoked\": true}", 3600, {FAIL2, FAIL2}, 1,
                "biff Cause sign in again (the issuer refused the refresh token)"}),
    [](const testing::TestParamInfo<RefreshCase> &p) { return std::string(p.param.name); });

// A browser that comes back with another state gets a refusal, and no code
// is traded; nor is a second request heard.
TEST_F(IssuerFixture, AWrongStateIsRefused)
{
    setenv("POLLNAP_TEST_BROWSER", "wrongstate", 1);
    std::string why;
    EXPECT_EQ(signIn(imapsHost(), &why), 0);
    EXPECT_EQ(why, "the browser came back with a wrong answer");
    EXPECT_EQ(browserLog(), (std::vector<std::string>{"redirect 400", "second refused"}));
    EXPECT_EQ(issuerCount("token authorization_code"), 0);
    EXPECT_EQ(keptRefreshToken(), "");
}

// Without a sign-in there is no token: the check says how to sign in.
TEST_F(IssuerFixture, NotSignedInSaysHow)
{
    setAccount(imapsHost(), 3600);
    setSource(daemons.issuerUrl);
    EXPECT_EQ(runChecks(1), (std::vector<State>{FAIL2}));
    EXPECT_EQ(count("biff Cause sign in again (Sign in... in the setup dialog's More part, or pollnap --sign-in)"), 1)
        << out.text();
    EXPECT_EQ(issuerCount("authorize"), 0);
}

// Sign in... in the setup dialog: the worker signs in, then checks at once
// with the token the sign-in brought.
TEST_F(IssuerFixture, SignInOnTheWorkerThenChecks)
{
    setAccount(imapsHost(), 3600);
    setSource(daemons.issuerUrl);
    ASSERT_EQ(biffStart(hwndBiff), 1);
    EXPECT_EQ(nextState(), WAIT);
    biffSignIn();
    EXPECT_EQ(nextState(), POLL);
    EXPECT_EQ(nextState(), MAIL2) << out.text();
    awaitLine("biff Wait", 2);
    biffStop();
    EXPECT_EQ(count("biff Signed in"), 1) << out.text();
    EXPECT_FALSE(keptRefreshToken().empty());
    EXPECT_EQ(issuerCount("token authorization_code"), 1);
    expectNoToken();
}

/* pollnap --sign-in */

// A value in the profile's form: its size, a colon, its bytes, any byte
// beyond letters, digits and "-._@+~:" as %XX.
std::string profileValue(const std::string &text)
{
    std::string value = std::to_string(text.size()) + ":";
    for (unsigned char c : text) {
        char escaped[4];
        snprintf(escaped, sizeof escaped, "%%%02X", c);
        value += isalnum(c) || strchr("-._@+~:", c) ? std::string(1, char(c)) : std::string(escaped);
    }
    return value;
}

struct TerminalCase {
    const char *name;
    const char *browser;             // POLLNAP_TEST_BROWSER; "" to follow the issuer
    int status;
    std::string line;                // its last line
};

void PrintTo(const TerminalCase &c, std::ostream *os) { *os << c.name; }

class SignInFromTerminal : public IssuerFixture, public testing::WithParamInterface<TerminalCase> {};

TEST_P(SignInFromTerminal, EndsOnceTheRefreshTokenIsKept)
{
    const TerminalCase &c = GetParam();
    std::string name = "signin-test-" + std::to_string(getpid());
    std::string program = std::string(POLLNAP_BINARY_DIR) + "/pollnap";
    setenv("XDG_CONFIG_HOME", (daemons.dir + "/config").c_str(), 1);
    std::string help = commandOutput(program + " --name " + name + " --help");
    std::string marker = "The account is kept in ";
    ASSERT_NE(help.find(marker), std::string::npos) << help;
    std::string profile = help.substr(help.find(marker) + marker.size());
    std::filesystem::create_directories(std::filesystem::path(profile).parent_path());
    std::ofstream(profile) << "[" << name << "]\nHOST=" << profileValue(imapsHost()) << "\nUSER=5:alice\nTOKEN="
                           << profileValue(daemons.issuerUrl) << "\nCLIENT=" << profileValue(CLIENT) << "\n";
    std::filesystem::permissions(profile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (c.browser[0]) setenv("POLLNAP_TEST_BROWSER", c.browser, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FILE *run = popen((program + " --name " + name + " --sign-in").c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string output;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, run)) > 0;) output.append(buffer, n);
    int status = pclose(run);
    std::filesystem::remove(profile);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
    std::vector<std::string> lines = linesOf(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    char token[OAUTH_REFRESH_SIZE] = "";
    ULONG length = sizeof token - 1;
    ULONG reason = PrfQuerySecret(name.c_str(), daemons.issuerUrl.c_str(), "alice", token, &length);
    EXPECT_EQ(reason, c.status == 0 ? ULONG(SECRET_OK) : ULONG(SECRET_NOT_FOUND));
    EXPECT_EQ(output.find("rt-"), std::string::npos);
    EXPECT_EQ(output.find("at-"), std::string::npos);
    if (reason == SECRET_OK) {
        EXPECT_EQ(output.find(std::string(token, length)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignInFromTerminal, testing::Values(
    TerminalCase{"kept", "", 0, "signed in: the refresh token is in the keyring"},
    TerminalCase{"wrongState", "wrongstate", 1, "not signed in: the browser came back with a wrong answer"}),
    [](const testing::TestParamInfo<TerminalCase> &p) { return std::string(p.param.name); });

}  // namespace
