// The OAuth 2.0 mechanisms' first responses. Nothing here talks to a server:
// the sessions send what this builds.
#include "mailwatch/sasl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const char *saslName(int mechanism)
{
    switch (mechanism) {
    case SASL_XOAUTH2: return "XOAUTH2";
    case SASL_OAUTHBEARER: return "OAUTHBEARER";
    default: return nullptr;
    }
}

long saslBase64(const unsigned char *bytes, size_t count, char *out, size_t size)
{
    size_t need = (count + 2) / 3 * 4;
    if (need + 1 > size) return -1;
    size_t n = 0;
    for (size_t i = 0; i < count; i += 3) {
        unsigned long group = (unsigned long)bytes[i] << 16;
        if (i + 1 < count) group |= (unsigned long)bytes[i + 1] << 8;
        if (i + 2 < count) group |= bytes[i + 2];
        out[n++] = ALPHABET[(group >> 18) & 63];
        out[n++] = ALPHABET[(group >> 12) & 63];
        out[n++] = i + 1 < count ? ALPHABET[(group >> 6) & 63] : '=';
        out[n++] = i + 2 < count ? ALPHABET[group & 63] : '=';
    }
    out[n] = '\0';
    return (long)n;
}

// \x01 separates the mechanisms' fields, so no value may hold one.
static int carriable(const SaslLogin *login, const char *user, const char *token)
{
    if (strchr(user, '\x01') || strchr(token, '\x01')) return 0;
    if (login->mechanism == SASL_OAUTHBEARER && strchr(login->host, '\x01')) return 0;
    return 1;
}

// OAUTHBEARER's user is a GS2 saslname (RFC 5801): ',' goes as "=2C" and
// '=' as "=3D", so that neither ends or escapes the header. Made with
// malloc; null when there is no memory.
static char *saslname(const char *user)
{
    char *out = (char *)malloc(strlen(user) * 3 + 1);
    if (!out) return nullptr;
    size_t n = 0;
    for (const char *p = user; *p; p++) {
        if (*p == ',' || *p == '=') {
            memcpy(out + n, *p == ',' ? "=2C" : "=3D", 3);
            n += 3;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    return out;
}

// The clear text of the response, made with malloc; its length in *length.
static char *plainResponse(const SaslLogin *login, const char *user, const char *token, size_t *length)
{
    char *name = login->mechanism == SASL_OAUTHBEARER ? saslname(user) : nullptr;
    if (login->mechanism == SASL_OAUTHBEARER && !name) return nullptr;
    size_t size = strlen(user) * 3 + strlen(token) + strlen(login->host ? login->host : "") + 64;
    char *plain = (char *)malloc(size);
    int n = -1;
    if (plain)
        n = login->mechanism == SASL_XOAUTH2
                ? snprintf(plain, size, "user=%s\x01" "auth=Bearer %s\x01\x01", user, token)
                : snprintf(plain, size, "n,a=%s,\x01host=%s\x01port=%d\x01" "auth=Bearer %s\x01\x01", name,
                           login->host, login->port, token);
    free(name);
    if (plain && (n < 0 || (size_t)n >= size)) {
        explicit_bzero(plain, size);
        free(plain);
        plain = nullptr;
    }
    if (plain) *length = (size_t)n;
    return plain;
}

char *saslResponse(const SaslLogin *login, const char *user, const char *token)
{
    if (!saslName(login->mechanism) || (login->mechanism == SASL_OAUTHBEARER && !login->host)) return nullptr;
    if (!carriable(login, user, token)) return nullptr;
    size_t length = 0;
    char *plain = plainResponse(login, user, token, &length);
    if (!plain) return nullptr;
    size_t size = (length + 2) / 3 * 4 + 1;
    char *encoded = (char *)malloc(size);
    if (encoded) saslBase64((const unsigned char *)plain, length, encoded, size);
    explicit_bzero(plain, length);
    free(plain);
    return encoded;
}

void saslFree(char *response)
{
    if (!response) return;
    explicit_bzero(response, strlen(response));
    free(response);
}

const char *saslErrorAnswer(int mechanism)
{
    return mechanism == SASL_OAUTHBEARER ? "AQ==" : "";
}
