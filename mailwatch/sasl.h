// The OAuth 2.0 login mechanisms of SASL, as both sessions send them: the
// client's first response in base64, and the answer to a refusal's error
// challenge. An access token can be many kilobytes, so the responses are
// made on the heap and cleared when freed.
#pragma once

#include <cstddef>

enum SaslMechanism {
    SASL_NONE = 0,               // the sessions' usual logins
    SASL_XOAUTH2,                // "user=U\x01auth=Bearer T\x01\x01"
    SASL_OAUTHBEARER,            // RFC 7628: "n,a=U,\x01host=H\x01port=P\x01auth=Bearer T\x01\x01"
};

// What one login sends: the mechanism, and what it names the server as.
struct SaslLogin {
    int mechanism;               // a SaslMechanism
    const char *host;            // the server's name, for OAUTHBEARER
    int port;                    // the server's port, for OAUTHBEARER
};

// The mechanism's name as the protocols write it; null for SASL_NONE.
const char *saslName(int mechanism);
// The first response, base64 and zero-ended, made with malloc; null when the
// mechanism is none, or a value holds \x01, which no mechanism can carry.
// OAUTHBEARER's user goes escaped as RFC 5801 says. Free it with saslFree.
char *saslResponse(const SaslLogin *login, const char *user, const char *token);
// Clears and frees a response; null is harmless.
void  saslFree(char *response);
// The base64 answer to the server's error challenge after a refused token:
// the empty response for XOAUTH2, a lone \x01 for OAUTHBEARER.
const char *saslErrorAnswer(int mechanism);
// Standard base64 of count bytes into out (size bytes, room for the zero
// included): the length written, or -1 when out is too small.
long  saslBase64(const unsigned char *bytes, size_t count, char *out, size_t size);
