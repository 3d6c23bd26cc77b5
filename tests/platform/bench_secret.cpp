// Figures, not a test: what a keyring query costs where there is no session
// bus (none named, or one named that is not there), against the peer of
// reading one value from an open profile, measured in the same run.
#include "platform/prf.h"
#include "platform/secret.h"
#include "platform/win.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

template <class F> static double perCallUs(int n, F f)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / n;
}

int main()
{
    WinInitialize(0);
    std::string path = "/tmp/pollnap-bench-secret-" + std::to_string(getpid()) + ".ini";
    std::ofstream(path) << "[pollnap]\nHOST=9:127.0.0.1\n";
    HINI hini = PrfOpenProfile(1, path.c_str());
    const int n = 2000;
    double peer = perCallUs(n, [&] {
        char value[128];
        ULONG size = sizeof value;
        PrfQueryProfileData(hini, "pollnap", "HOST", value, &size);
    });
    auto query = [] {
        char value[128];
        ULONG size = sizeof value;
        PrfQuerySecret("pollnap", "mail.example.org", "alice", value, &size);
    };
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    double first = perCallUs(1, query);
    double unset = perCallUs(n, query);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    double nowhereFirst = perCallUs(1, query);
    double nowhere = perCallUs(200, query);
    PrfCloseProfile(hini);
    unlink(path.c_str());

    printf("%-40s %12s %10s\n", "call", "us per call", "x peer");
    printf("%-40s %12.2f %10.1f\n", "profile value read (peer)", peer, 1.0);
    printf("%-40s %12.2f %10.1f\n", "keyring query, no bus named: first", first, first / peer);
    printf("%-40s %12.2f %10.1f\n", "keyring query, no bus named", unset, unset / peer);
    printf("%-40s %12.2f %10.1f\n", "keyring query, bus not there: first", nowhereFirst, nowhereFirst / peer);
    printf("%-40s %12.2f %10.1f\n", "keyring query, bus not there", nowhere, nowhere / peer);
    return 0;
}
