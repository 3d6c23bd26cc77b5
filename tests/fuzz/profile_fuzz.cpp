// The profile reader and the account load over an arbitrary profile file:
// a query never gives more bytes than its buffer holds nor writes past them,
// and the loaded account's texts always end within their fields.
#include "settings/identity.h"
#include "platform/prf.h"
#include "settings/account.h"
#include "tests/fuzz/fuzz.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

static std::string path;   // this run's profile file, removed at exit

static void removeProfile()
{
    unlink(path.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/pollnap-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    path = tmpl;
    atexit(removeProfile);
    snprintf(programName, sizeof programName, "pollnap");
    snprintf(profilePath, sizeof profilePath, "%s", path.c_str());
    return 0;
}

static void writeProfile(const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) abort();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) abort();
        data += n;
        size -= size_t(n);
    }
    close(fd);
}

// Each key into a buffer of several sizes, with a guard behind it.
static void queryAll(HINI hini)
{
    static const char *const keys[] = {"HOST", "USER", "PASS", "TIME", "", "pollnap"};
    static const ULONG sizes[] = {0, 1, 4, 128, 300};
    for (const char *app : {"pollnap", "", "other"})
        for (const char *key : keys)
            for (ULONG size : sizes) {
                unsigned char buffer[301];
                memset(buffer, 0xA5, sizeof buffer);
                ULONG length = size;
                BOOL ok = PrfQueryProfileData(hini, app, key, buffer, &length);
                FUZZ_CHECK(length <= size);
                if (!ok) FUZZ_CHECK(length == 0);
                FUZZ_CHECK(buffer[size] == 0xA5);
            }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeProfile(data, size);
    HINI hini = PrfOpenProfile(0, path.c_str());
    if (hini) {
        queryAll(hini);
        PrfCloseProfile(hini);
    }
    AccountSettings defaults = {"", "", "", 30};
    storeAccount(&defaults);
    loadAccount(0);
    AccountSettings loaded;
    copyAccount(&loaded);
    FUZZ_CHECK(strnlen(loaded.host, ACCOUNT_TEXT_SIZE) < ACCOUNT_TEXT_SIZE);
    FUZZ_CHECK(strnlen(loaded.user, ACCOUNT_TEXT_SIZE) < ACCOUNT_TEXT_SIZE);
    FUZZ_CHECK(strnlen(loaded.password, ACCOUNT_TEXT_SIZE) < ACCOUNT_TEXT_SIZE);
    if (!loaded.user[0]) FUZZ_CHECK(!loaded.password[0]);
    return 0;
}
