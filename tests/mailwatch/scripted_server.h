// A scripted POP3 server on a free loopback port, in a thread of its own, for
// the faults a real server won't produce. It accepts one connection, sends
// the first reply at once (the greeting) and each further reply after it has
// read one line from the client; everything the client sends is recorded.
// The marks below act at once, without waiting for a line. With a
// certificate it can also speak TLS, from where the script says so.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Replies with a meaning of their own.
#define HANGUP "<hangup>"   // end the stream towards the client, keep recording
#define SILENT "<silent>"   // answer nothing from here on, keep recording
#define CLOSE  "<close>"    // close the connection at once (later sends get a reset)
#define TLS    "<tls>"      // take the server's side of a TLS handshake; the script goes on
                            // under TLS, or, when the handshake fails, the server records the
                            // rest in clear
#define KEYUPDATE "<keyupdate>"   // send a TLS 1.3 key update: a record that carries no data
#define FLOOD  "<flood>"    // send untagged "* OK" lines, one each floodPauseUs, until a line
                            // comes from the client (which the next reply answers) or, with
                            // floodOn, until the client goes; each line is counted in flooded
#define LINES  "<lines>"    // send the lines that lines makes, 1, 2, ..., until it makes none (the
                            // script goes on) or the client goes; linesPauseUs apart, a pause
                            // ending the script at once when the client sends or goes; counted
                            // in linesSent

struct ScriptedServer {
    int listener = -1;                  // listening socket on 127.0.0.1
    int port = 0;                       // its port
    std::vector<std::string> replies;   // the script; "" answers a line with nothing
    bool bytewise = false;              // send each byte as a segment of its own
    int sessions = 1;                   // connections served one after the other, each
                                        // with the whole script
    std::atomic<bool> accepted{false};  // a client connected (set by the server thread)
    std::atomic<bool> hold{false};      // while set, a connected client waits for its greeting
    std::string received;               // every byte the client sent, decrypted (server thread)
    std::string wire;                   // every byte off the wire, clear or encrypted (server thread)
    std::string certificate;            // PEM files for TLS: the chain the server sends,
    std::string key;                    // and its key; set before serverStart
    bool ipv6 = false;                  // listen on ::1 instead; set before serverStart
    int wantedPort = 0;                 // listen on this port, not a free one; set before serverStart
    unsigned floodPauseUs = 0;          // pause between two lines of a flood, in microseconds
    bool floodOn = false;               // a flood goes on after the client's lines too
    std::atomic<long> flooded{0};       // lines of floods sent so far
    std::function<bool(long, std::string *)> lines;   // appends line n of LINES to what goes
                                        // out, made as it goes out; false: there is no line n
    unsigned linesPauseUs = 0;          // pause between two of them; without one they go out in
                                        // batches as fast as the client reads
    std::atomic<long> linesSent{0};     // lines of LINES sent so far
    std::thread thread;
};

// Listens and runs the script in the server thread.
void serverStart(ScriptedServer *server, std::vector<std::string> replies, bool bytewise = false,
                 int sessions = 1);
// Waits until the client has closed its end, or gives up waiting for a client
// that never came; gives everything the client sent.
std::string serverFinish(ScriptedServer *server);
// "127.0.0.1:port" of the server, or "[::1]:port".
std::string serverHost(const ScriptedServer *server);
// 1 when this machine has an IPv6 loopback to listen on.
bool haveIpv6Loopback();
// A loopback port on which nothing listens.
int closedPort();
