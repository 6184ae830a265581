// attach's one connection to the daemon: a subscription to the session's
// active pane, whose updates arrive as lines, and on which typed input and
// size changes go back as request lines.
#pragma once

#include <string>

namespace dvmux::cli {

class SshLink;
struct DaemonClient;

class PaneFeed {
  public:
    PaneFeed() = default;
    ~PaneFeed();
    PaneFeed(const PaneFeed &) = delete;
    PaneFeed &operator=(const PaneFeed &) = delete;

    // Connects to the daemon at path and sends the subscription request.
    // False when nobody answers there or it runs as another user.
    bool open(const std::string &path, const std::string &request);
    // The same on the client's daemon, this machine's or one behind ssh.
    bool open(const DaemonClient &client, const std::string &request);
    int fd() const;
    bool is_open() const { return fd_ >= 0 || link_ != nullptr; }
    // Sends one request line; false once the daemon is gone or takes
    // nothing for timeout_ms.
    bool send_line(const std::string &line, int timeout_ms);
    // Takes in what has arrived; false when the daemon closed the connection.
    bool receive();
    // The next whole line received, without its line feed; false when none.
    bool next_line(std::string *line);

  private:
    int fd_ = -1;
    SshLink *link_ = nullptr;  // the ssh link the feed runs on, instead of fd_
    std::string received_;
    size_t taken_ = 0;  // bytes of received_ already handed out
};

}  // namespace dvmux::cli
