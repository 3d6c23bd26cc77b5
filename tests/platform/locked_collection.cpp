// locked-collection NAME PASSWORD USER SERVER SECRET: makes a second
// keyring (collection) NAME in GNOME Keyring on the session bus, holding an
// item with QtKeychain's attributes for USER and SERVER, then locks it; the
// login keyring stays the default. Made through the keyring's own interface
// for a master password, so no prompt is involved. Prints the collection's
// path. For the tests only.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

// Runs a chain of blocking D-Bus calls, each needing something from an earlier reply: OpenSession
// gives the session path that goes into both secrets, and CreateWithMasterPassword gives the
// collection path that CreateItem and Lock work on. Every call goes through one helper, which
// returns a reply the caller must unref, or null after printing the error to stderr. A failed step
// skips those after it, so the path reaches stdout only when the last one, Lock, has been
// answered.
static GVariant *call(GDBusConnection *bus, const char *path, const char *interface, const char *method,
                      GVariant *arguments)
{
    GError *error = nullptr;
    // The call takes over the floating arguments, so callers never unref what they pass in. It
    // gives up after 5000 ms.
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        fprintf(stderr, "locked-collection: %s: %s\n", method, error->message);
        g_error_free(error);
    }
    return reply;
}

static GVariant *secretOf(const char *session, const char *text)
{
    // The four fields are session, parameters, value and content type. The parameters have no
    // elements, as a "plain" session encrypts nothing; the value is strlen bytes, without the
    // terminating zero.
    return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text, strlen(text), 1), "text/plain");
}

static GVariant *labelled(const char *property, const char *label, GVariant *more)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", property, g_variant_new_string(label));
    // The builder takes over the floating attributes; null leaves the entry out, as for the
    // collection, which has only a label.
    if (more) g_variant_builder_add(&b, "{sv}", "org.freedesktop.Secret.Item.Attributes", more);
    return g_variant_builder_end(&b);
}

int main(int argc, char **argv)
{
    if (argc != 6) return 2;
    const char *name = argv[1], *password = argv[2], *user = argv[3], *server = argv[4], *value = argv[5];
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 1;
    const char *service = "/org/freedesktop/secrets";
    GVariant *opened = call(bus, service, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return 1;
    GVariant *output;
    const char *session;
    // "v" hands out a new reference, released at the end, while "&o" only borrows: session points
    // into opened, which must outlive both uses of secretOf.
    g_variant_get(opened, "(v&o)", &output, &session);
    int status = 1;
    GVariant *made = call(bus, service, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                          "CreateWithMasterPassword",
                          g_variant_new("(@a{sv}@(oayays))",
                                        labelled("org.freedesktop.Secret.Collection.Label", name, nullptr),
                                        secretOf(session, password)));
    if (made) {
        const char *collection;
        // collection is borrowed from made, so made is released only after the path has been
        // printed.
        g_variant_get(made, "(&o)", &collection);
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "user", user);
        g_variant_builder_add(&attributes, "{ss}", "server", server);
        g_variant_builder_add(&attributes, "{ss}", "type", "plaintext");
        // The item has to go in before Lock, while the new collection is still open. TRUE asks to
        // replace an item with the same attributes.
        GVariant *item = call(bus, collection, "org.freedesktop.Secret.Collection", "CreateItem",
                              g_variant_new("(@a{sv}@(oayays)b)",
                                            labelled("org.freedesktop.Secret.Item.Label", server,
                                                     g_variant_builder_end(&attributes)),
                                            secretOf(session, value), TRUE));
        GVariant *locked = item ? call(bus, service, "org.freedesktop.Secret.Service", "Lock",
                                       g_variant_new("(@ao)", g_variant_new_objv(&collection, 1)))
                                : nullptr;
        if (locked) {
            printf("%s\n", collection);
            status = 0;
            g_variant_unref(locked);
        }
        if (item) g_variant_unref(item);
        g_variant_unref(made);
    }
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
    return status;
}
