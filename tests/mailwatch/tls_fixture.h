// A fixture for the TLS tests: certificates made in a folder of the test's,
// the CA among them trusted through SSL_CERT_FILE, as a user would trust a
// private CA. Each case runs in a process of its own, so the setting holds
// for the whole of it.
#pragma once

#include "tests/mailwatch/certificates.h"
#include "tests/mailwatch/scripted_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class Tls : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char name[] = "/tmp/pollnap-tls-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir = name;
        ASSERT_TRUE(makeCertificates(dir));
        setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Starts server with the named certificate ("good", "selfsigned", ...).
    void serve(ScriptedServer *server, const char *certificate, std::vector<std::string> replies) {
        server->certificate = dir + "/" + certificate + ".pem";
        server->key = dir + "/" + certificate + ".key";
        serverStart(server, std::move(replies));
        ASSERT_GE(server->listener, 0);
    }
};
