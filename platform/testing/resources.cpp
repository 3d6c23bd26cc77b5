// Resources a test puts in place of the program's, or takes away, by the
// name res/resources.cmake gives them.
#include "platform/testing/faults.h"
#include "platform/internal.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

static struct {
    std::mutex lock;                                          // resources are read from any thread
    std::map<QString, std::optional<QByteArray>> replaced;    // by name; empty: missing
} tests;

// True when the test has a say about name; *found then tells whether the
// resource is there, with its bytes in *data.
static bool replacedResource(const QString &name, QByteArray *data, bool *found)
{
    std::lock_guard<std::mutex> g(tests.lock);
    auto it = tests.replaced.find(name);
    if (it == tests.replaced.end()) return false;
    *found = it->second.has_value();
    if (*found) *data = *it->second;
    return true;
}

[[maybe_unused]] static const bool installed = [] {
    platform::testSeam.resource = replacedResource;
    return true;
}();

void PlatformSetTestResource(const char *name, const void *data, LONG cb)
{
    std::lock_guard<std::mutex> g(tests.lock);
    if (cb < 0 || !data)
        tests.replaced[name] = std::nullopt;
    else
        tests.replaced[name] = QByteArray(static_cast<const char *>(data), cb);
}

void PlatformClearTestResources()
{
    std::lock_guard<std::mutex> g(tests.lock);
    tests.replaced.clear();
}

LONG PlatformQueryResource(const char *name, void *buffer, LONG cb)
{
    QByteArray data;
    if (!name || !platform::findNamedResource(name, &data)) return -1;
    if (buffer && cb > 0) memcpy(buffer, data.constData(), qMin<qsizetype>(cb, data.size()));
    return LONG(data.size());
}
