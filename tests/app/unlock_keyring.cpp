// unlock-keyring PASSWORD: unlocks GNOME Keyring's login keyring on the
// session bus with its password, as a desktop's login does after the
// keyring has started locked, without any prompt. For the tests only.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

// Sends one method call to the secrets service and waits up to 5000 ms for the answer. Floating
// arguments are consumed here; the reply is the caller's to unref, or null once the error has been
// printed.
static GVariant *call(GDBusConnection *bus, const char *interface, const char *method, GVariant *arguments)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    if (!reply) {
        fprintf(stderr, "unlock-keyring: %s: %s\n", method, error->message);
        g_error_free(error);
    }
    return reply;
}

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 1;
    GVariant *opened = call(bus, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return 1;
    GVariant *output;
    const char *session;
    // The v gives a new reference, released below, but &o only borrows: session points into
    // opened, which must stay alive until secret is built.
    g_variant_get(opened, "(v&o)", &output, &session);
    const char *password = argv[1];
    // The password goes as strlen bytes, without its ending NUL; the empty array stands for the
    // parameters, which a plain session does not use.
    GVariant *secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, strlen(password), 1), "text/plain");
    // The @ takes over the floating secret, so it needs no unref of its own.
    GVariant *done = call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                          g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret));
    if (done) g_variant_unref(done);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
    return done ? 0 : 1;
}
