// The program's resources, compiled in from res/ under "<type>/<id>".
#include "platform/internal.h"

#include <QFile>

namespace platform {

// Null for an unlisted type, which findResource turns into a failed lookup.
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

bool findNamedResource(const QString &name, QByteArray *data)
{
    bool found = false;
    // When the hook returns true, its found flag is the answer, even false, and the compiled-in
    // file is not tried.
    if (testSeam.resource && testSeam.resource(name, data, &found)) return found;
    QFile file(":/res/" + name);
    if (!file.open(QIODevice::ReadOnly)) return false;
    *data = file.readAll();
    return true;
}

bool findResource(ULONG type, ULONG id, QByteArray *data)
{
    const char *name = typeName(type);
    if (!name || fails("resource", id)) return false;
    // RT_BITMAP with id 3 becomes "bitmap/3".
    return findNamedResource(QString("%1/%2").arg(name).arg(id), data);
}

// Low byte first: 34 12 gives 0x1234. The caller must keep at and at + 1 inside data.
USHORT resourceUShort(const QByteArray &data, int at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData()) + at;
    return USHORT(p[0] | p[1] << 8);
}

ULONG resourceULong(const QByteArray &data, int at)
{
    // Widened before the shift, as a high half of 0x8000 or more would overflow a promoted int.
    return resourceUShort(data, at) | ULONG(resourceUShort(data, at + 2)) << 16;
}

}  // namespace platform
