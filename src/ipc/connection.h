// One connection of the daemon: its request, read with the framing rules.
// Runs on the daemon thread that accepted the connection.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string_view>

namespace dvmux::ipc {

// A request's bytes, kept by a daemon thread from one connection to the next
// so that a request costs no allocation once the buffer has grown.
class RequestBuffer {
  public:
    RequestBuffer() = default;
    ~RequestBuffer();
    RequestBuffer(const RequestBuffer &) = delete;
    RequestBuffer &operator=(const RequestBuffer &) = delete;

    // Room for more bytes after the text (and its NUL); false when memory runs out.
    bool reserve(size_t more);
    char *end() { return data_ + len_; }
    void grew(size_t n) { len_ += n; }
    // Ends the request at len; the bytes received after len + 1 (past its
    // line feed) are kept as rest().
    void cut(size_t len) {
        rest_ = len_ > len + 1 ? len_ - len - 1 : 0;
        len_ = len;
    }
    void clear() { len_ = rest_ = 0; }
    // Gives back a buffer grown past kKeptBytes by a large request, so an
    // idle or long-serving thread holds little.
    void release_if_large();
    // What came after the request's line feed in the same reads.
    std::string_view rest() const { return {data_ + len_ + 1, rest_}; }
    // The process and user that sent the first bytes, as the kernel gave
    // them with those bytes; -1 and (uid_t)-1 when none came with them.
    pid_t sender_pid() const { return sender_pid_; }
    uid_t sender_uid() const { return sender_uid_; }
    void set_sender(pid_t pid, uid_t uid) {
        sender_pid_ = pid;
        sender_uid_ = uid;
    }
    size_t size() const { return len_; }
    // The bytes so far, NUL-terminated.
    const char *text() {
        data_[len_] = '\0';
        return data_;
    }

  private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    size_t rest_ = 0;
    pid_t sender_pid_ = -1;
    uid_t sender_uid_ = static_cast<uid_t>(-1);
};

enum class RequestEnd {
    complete,    // a request to serve
    too_large,   // more than kRequestMax bytes before its end
    incomplete,  // a JSON document still open at the peer's end or time limit
    dropped,     // nothing, too slow, or stop was called: no reply
    refused,     // sent by another user: no reply
};

// Tells, byte by byte, whether a request text is a JSON document still open:
// one that starts with '{' (after blanks) and has not yet closed its brace.
// Braces and brackets inside strings do not count.
class DocumentScan {
  public:
    void feed(char c);
    bool open() const { return form_ == Form::open_document; }

  private:
    enum class Form { undecided, plain, open_document, whole_document };
    Form form_ = Form::undecided;
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

// A first read that blocks on the connection (a blocking socket) until the
// request's first bytes come, the peer hangs up, or someone shuts the
// connection down: whoever gives one bounds that wait. ended() is called once
// the read returns, before anything else; false means the connection was
// shut down meanwhile and the request is dropped.
class BlockingStart {
  public:
    virtual bool ended() = 0;

  protected:
    ~BlockingStart() = default;
};

// Reads one request from fd into *request. It ends at its first line feed
// (which is left out), at the peer's shutdown of its sending side, or once no
// byte has come for kRequestQuietMs; the peer has kPeerTimeoutMs in all. A
// text that starts a JSON document ends only once the document is whole:
// line feeds and pauses inside it do not end it, so a request written in
// pieces is never served in part. A readable wake_fd means stop was called.
// With start, the first read blocks, which saves a wake-up and a poll when
// the peer writes after its connection was accepted; every later read and
// wait is as without it.
// The first bytes must come from a process of the user uid: the listening
// socket passes credentials (SO_PASSCRED), so the kernel hands the sender's
// with those bytes, in the same call that reads them. Without them, or from
// another user, the request is refused before anything else is read.
RequestEnd read_request(int fd, int wake_fd, uid_t uid, RequestBuffer *request,
                        BlockingStart *start = nullptr);

// Takes in whatever the peer still sends after a request too large to serve,
// so its writes end and it reads the reply; bounded by kPeerTimeoutMs.
void drain_request(int fd, int wake_fd);

}  // namespace dvmux::ipc
