// The program's resources, compiled in from res/ under "<type>/<id>".
#include "platform/faults.h"
#include "platform/internal.h"

#include <QFile>

#include <map>
#include <mutex>
#include <string>

// Resources a test has put in place of the built-in ones, by "<kind>/<id>".
static struct {
    std::mutex lock;
    std::map<std::string, QByteArray> bytes;
} replaced;

static std::string resourceName(const char *kind, ULONG id)
{
    return std::string(kind) + "/" + std::to_string(id);
}

void PlatformSetTestResource(const char *kind, ULONG id, const void *bytes, ULONG size)
{
    std::lock_guard<std::mutex> g(replaced.lock);
    if (bytes)
        replaced.bytes[resourceName(kind, id)] = QByteArray(static_cast<const char *>(bytes), qsizetype(size));
    else
        replaced.bytes.erase(resourceName(kind, id));
}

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

bool findResource(ULONG type, ULONG id, QByteArray *data)
{
    const char *name = typeName(type);
    if (!name || PlatformFault("resource", id)) return false;
    {
        std::lock_guard<std::mutex> g(replaced.lock);
        auto it = replaced.bytes.find(resourceName(name, id));
        if (it != replaced.bytes.end()) {
            *data = it->second;
            return true;
        }
    }
    QFile file(QString(":/res/%1/%2").arg(name).arg(id));
    if (!file.open(QIODevice::ReadOnly)) return false;
    *data = file.readAll();
    return true;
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
