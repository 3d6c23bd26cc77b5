// Loopback peers for the fuzz targets: a server's bytes arrive on a real
// stream of the line transport, exactly as they would from a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The largest input the network targets take: all of it must fit in the
// loopback socket's buffers, since one thread both sends and reads.
#define FUZZ_STREAM_MAX 32768

// A stream of the line transport, connected, whose peer has sent the bytes
// and ended its side; -1 when that cannot be set up. Close it with
// fuzzStreamClose.
int  fuzzStream(const uint8_t *data, size_t size);
void fuzzStreamClose(int stream);
// The same for a stream that the code under test has closed itself.
void fuzzStreamPeerClose(int stream);

// A server on a loopback port that answers one connection with the bytes,
// ends its side and reads until the client has gone: for a whole session.
struct FuzzServer;
FuzzServer *fuzzServerStart(const uint8_t *data, size_t size);
std::string fuzzServerHost(const FuzzServer *server);   // "127.0.0.1:port"
void fuzzServerFinish(FuzzServer *server);
