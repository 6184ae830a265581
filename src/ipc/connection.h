// One connection of the daemon: its request, read with the framing rules,
// and its reply. Runs on the daemon thread that accepted the connection.
#pragma once

#include <string>

namespace dvmux::ipc {

enum class RequestEnd {
    complete,   // a request to serve
    too_large,  // more than kRequestMax bytes before its end
    dropped,    // nothing, too slow, or stop was called: no reply
};

// Reads one request from fd into *text. It ends at its first line feed (which
// is left out), at the peer's shutdown of its sending side, or once no byte
// has come for kRequestQuietMs; the peer has kPeerTimeoutMs in all. A
// readable wake_fd means stop was called.
RequestEnd read_request(int fd, int wake_fd, std::string *text);

// Takes in whatever the peer still sends after a request too large to serve,
// so its writes end and it reads the reply; bounded by kPeerTimeoutMs.
void drain_request(int fd, int wake_fd);

}  // namespace dvmux::ipc
