// Fault injection for tests: a set of operation names, each with an id or 0
// for every id. Read once from PLATFORM_FAULTS, changed by tests directly.
#include "platform/testing/faults.h"
#include "platform/internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

static struct {
    std::mutex lock;                               // faults are asked for from any thread
    bool fromEnvironment = false;                  // PLATFORM_FAULTS has been read
    std::set<std::pair<std::string, ULONG>> ops;   // (operation, id); id 0 matches every id
} faults;

// "WinCreateWindow;GpiLoadBitmap=12": names separated by ';' or ',', each with an optional id.
static void readEnvironment()
{
    faults.fromEnvironment = true;
    const char *env = getenv("PLATFORM_FAULTS");
    if (!env) return;
    std::string list = env;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find_first_of(";,", pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        size_t eq = item.find('=');
        ULONG id = eq == std::string::npos ? 0 : strtoul(item.c_str() + eq + 1, nullptr, 0);
        std::string name = item.substr(0, eq);
        if (!name.empty()) faults.ops.insert({name, id});
        pos = end + 1;
    }
}

void PlatformSetFault(const char *op, ULONG id)
{
    std::lock_guard<std::mutex> g(faults.lock);
    if (!faults.fromEnvironment) readEnvironment();
    faults.ops.insert({op, id});
}

void PlatformClearFaults()
{
    std::lock_guard<std::mutex> g(faults.lock);
    faults.fromEnvironment = true;
    faults.ops.clear();
}

BOOL PlatformFault(const char *op, ULONG id)
{
    std::lock_guard<std::mutex> g(faults.lock);
    if (!faults.fromEnvironment) readEnvironment();
    return faults.ops.count({op, 0}) || (id && faults.ops.count({op, id}));
}

// The platform asks through its seam; a test program starts with it filled.
[[maybe_unused]] static const bool installed = [] {
    platform::testSeam.fails = [](const char *op, ULONG id) -> bool { return PlatformFault(op, id); };
    return true;
}();
