/*
 * Makes throwaway P-256 keys and X.509 certificates in memory, then writes them out as PEM files.
 * Each CA is issued before its leaves, because a leaf takes its issuer name and its signature from
 * the CA's record. Nothing is saved until every certificate has been issued. The first step that
 * fails ends the chain with false, which can leave some files already written.
 */
#include "tests/mailwatch/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {

const char *const LOCAL_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1";
const long DAY = 24 * 60 * 60;

// Owns both OpenSSL objects. Freeing null is harmless, so a record that was never filled, or only
// half filled, can be destroyed too.
struct Issued {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    ~Issued() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

bool addExtension(X509 *cert, X509V3_CTX *context, int nid, const char *value)
{
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (!extension) return false;
    bool added = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for cn (and the names, unless null), valid from `from` to
// `to` seconds from now, signed by issuer, or by its own key without one.
bool issue(Issued *out, const char *cn, const char *names, const Issued *issuer, long from, long to,
           bool authority)
{
    static long serial = 1;
    out->key = EVP_EC_gen("P-256");
    out->cert = X509_new();
    X509 *cert = out->cert;
    if (!out->key || !cert) return false;
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), to);
    X509_set_pubkey(cert, out->key);
    X509_NAME *subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, (const unsigned char *)cn, -1, -1, 0);
    X509 *signer = issuer ? issuer->cert : cert;
    // The subject has to be complete by now, since a self-signed certificate copies its issuer
    // name from itself.
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
    // The "hash" identifier is computed from the certificate's public key, so the key must be set
    // before this.
    bool ok = addExtension(cert, &context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE") &&
              addExtension(cert, &context, NID_key_usage,
                           authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
              addExtension(cert, &context, NID_subject_key_identifier, "hash") &&
              (!names || addExtension(cert, &context, NID_subject_alt_name, names));
    // Signing comes last because the signature covers every field and extension set above.
    return ok && X509_sign(cert, issuer ? issuer->key : out->key, EVP_sha256()) > 0;
}

bool save(const std::string &dir, const char *name, const Issued &issued, const Issued *chain)
{
    std::string base = dir + "/" + name;
    FILE *pem = fopen((base + ".pem").c_str(), "w");
    FILE *key = fopen((base + ".key").c_str(), "w");
    // The leaf goes first and its CA after it, the order in which a TLS server sends a chain.
    bool ok = pem && key && PEM_write_X509(pem, issued.cert) == 1 &&
              (!chain || PEM_write_X509(pem, chain->cert) == 1) &&
              PEM_write_PrivateKey(key, issued.key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (pem) fclose(pem);
    if (key) fclose(key);
    return ok;
}

}  // namespace

bool makeCertificates(const std::string &dir)
{
    Issued ca, good, selfSigned, otherCa, otherLeaf, wrongName, expired;
    return issue(&ca, "pollnap test CA", nullptr, nullptr, -DAY, DAY, true) &&
           issue(&good, "localhost", LOCAL_NAMES, &ca, -DAY, DAY, false) &&
           issue(&selfSigned, "localhost", LOCAL_NAMES, nullptr, -DAY, DAY, false) &&
           issue(&otherCa, "untrusted test CA", nullptr, nullptr, -DAY, DAY, true) &&
           issue(&otherLeaf, "localhost", LOCAL_NAMES, &otherCa, -DAY, DAY, false) &&
           issue(&wrongName, "other.invalid", "DNS:other.invalid", &ca, -DAY, DAY, false) &&
           issue(&expired, "localhost", LOCAL_NAMES, &ca, -2 * DAY, -DAY, false) &&
           save(dir, "ca", ca, nullptr) && save(dir, "good", good, nullptr) &&
           save(dir, "selfsigned", selfSigned, nullptr) && save(dir, "otherca", otherLeaf, &otherCa) &&
           save(dir, "wrongname", wrongName, nullptr) && save(dir, "expired", expired, nullptr);
}
