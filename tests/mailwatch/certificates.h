// Certificates for the TLS tests, made at run time with OpenSSL into a folder
// of the test's: a CA to trust, and server certificates good and bad.
#pragma once

#include <string>

// Files written into dir, each certificate with its key as NAME.pem and
// NAME.key; a server sends NAME.pem whole, so a chain file holds the CA too.
//   ca            the CA the tests trust (through SSL_CERT_FILE)
//   good          signed by ca for localhost, 127.0.0.1 and ::1
//   selfsigned    for localhost, signed by its own key
//   otherca       for localhost, signed by a CA nobody trusts (chain included)
//   wrongname     signed by ca for other.invalid only
//   expired       signed by ca for localhost, 127.0.0.1 and ::1, expired yesterday
bool makeCertificates(const std::string &dir);
