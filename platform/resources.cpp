// The program's resources, compiled in from res/ under "<type>/<id>". A test
// may put a resource of its own in place of one, or take one away.
#include "platform/faults.h"
#include "platform/internal.h"

#include <QFile>

#include <cstring>
#include <map>
#include <optional>

static struct {
    std::mutex lock;                                          // resources are read from any thread
    std::map<QString, std::optional<QByteArray>> replaced;    // by name; empty: missing
} tests;

namespace platform {

static const char *typeName(ULONG type)
{
    switch (type) {
    case RT_POINTER: return "pointer";
    case RT_BITMAP: return "bitmap";
    case RT_MENU: return "menu";
    case RT_DIALOG: return "dialog";
    case RT_STRING: return "string";
    default: return nullptr;
    }
}

static bool findNamed(const QString &name, QByteArray *data)
{
    {
        std::lock_guard<std::mutex> g(tests.lock);
        auto it = tests.replaced.find(name);
        if (it != tests.replaced.end()) {
            if (it->second) *data = *it->second;
            return it->second.has_value();
        }
    }
    QFile file(":/res/" + name);
    if (!file.open(QIODevice::ReadOnly)) return false;
    *data = file.readAll();
    return true;
}

bool findResource(ULONG type, ULONG id, QByteArray *data)
{
    const char *name = typeName(type);
    if (!name || PlatformFault("resource", id)) return false;
    return findNamed(QString("%1/%2").arg(name).arg(id), data);
}

USHORT resourceUShort(const QByteArray &data, int at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData()) + at;
    return USHORT(p[0] | p[1] << 8);
}

ULONG resourceULong(const QByteArray &data, int at)
{
    return resourceUShort(data, at) | ULONG(resourceUShort(data, at + 2)) << 16;
}

}  // namespace platform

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
    if (!name || !platform::findNamed(name, &data)) return -1;
    if (buffer && cb > 0) memcpy(buffer, data.constData(), qMin<qsizetype>(cb, data.size()));
    return LONG(data.size());
}
