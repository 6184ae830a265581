#include "remote/ssh_target.h"

#include <ctype.h>
#include <string.h>

namespace dvmux::cli {
namespace {

// Host and user names go to ssh as words of its command line: no blank, no
// shell character, and no leading '-' that ssh would take as an option.
bool plain_word(const std::string &word, const char *extra) {
    if (word.empty() || word[0] == '-') return false;
    for (char c : word)
        if (!isalnum(static_cast<unsigned char>(c)) && strchr(extra, c) == nullptr) return false;
    return true;
}

bool all_digits(const std::string &text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The remote shell reads the command line ssh sends: every word is quoted.
std::string shell_quoted(const std::string &word) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool contains(const std::string &text, const char *what) {
    return text.find(what) != std::string::npos;
}

// The last line ssh wrote that is not blank, for a failure no rule knows.
std::string last_line(const std::string &err) {
    // Finding the last visible character first skips trailing blank lines and the \r ssh may
    // write: for "a\nb\r\n" end is 2, the newline before it is at 1, and "b" is returned.
    size_t end = err.find_last_not_of("\r\n \t");
    if (end == std::string::npos) return "";
    const size_t start = err.rfind('\n', end);
    return err.substr(start == std::string::npos ? 0 : start + 1,
                      end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

bool is_ssh_url(const std::string &text) { return text.rfind("ssh://", 0) == 0; }

bool parse_ssh_url(const std::string &url, SshTarget *out, std::string *error) {
    *out = SshTarget{};
    out->url = url;
    if (!is_ssh_url(url)) {
        *error = "'" + url + "' is no ssh:// address";
        return false;
    }
    std::string rest = url.substr(6);
    // The daemon part goes first, so that an '@' or ':' inside a socket path is not taken for the
    // end of a user or the start of a port.
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        out->daemon = rest.substr(slash + 1);
        rest.resize(slash);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        out->user = rest.substr(0, at);
        rest.erase(0, at + 1);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        out->port = rest.substr(colon + 1);
        rest.resize(colon);
    }
    out->host = rest;
    if (!plain_word(out->host, ".-_")) {
        *error = "the address '" + url + "' names no usable host";
        return false;
    }
    if (at != std::string::npos && !plain_word(out->user, ".-_")) {
        *error = "the address '" + url + "' names no usable user";
        return false;
    }
    if (colon != std::string::npos && !all_digits(out->port)) {
        *error = "the address '" + url + "' has a port that is not a number";
        return false;
    }
    if (out->daemon.find('\0') != std::string::npos ||
        out->daemon.find('\n') != std::string::npos) {
        *error = "the address '" + url + "' names an unusable daemon";
        return false;
    }
    return true;
}

std::vector<std::string> ssh_argv(const SshTarget &target, const std::string &ssh_command,
                                  const std::vector<std::string> &remote_args) {
    std::vector<std::string> argv;
    size_t at = 0;
    while (at < ssh_command.size()) {
        const size_t start = ssh_command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = ssh_command.find_first_of(" \t", start);
        // For the last word end is npos; the length is then far too large and substr cuts it at
        // the end of the text. Quotes have no meaning here, so an option value with a blank in it
        // becomes two words.
        argv.push_back(ssh_command.substr(start, end - start));
        at = end == std::string::npos ? ssh_command.size() : end;
    }
    if (argv.empty()) argv.push_back("ssh");
    // BatchMode makes ssh fail instead of asking for a password. ssh keeps the first value it gets
    // for an option, so a BatchMode set in ssh_command wins over this one.
    argv.insert(argv.end(), {"-T", "-o", "BatchMode=yes"});
    if (!target.port.empty()) argv.insert(argv.end(), {"-p", target.port});
    argv.push_back(target.user.empty() ? target.host : target.user + "@" + target.host);
    std::string command = "dvmux";
    for (const std::string &word : remote_args) command += " " + shell_quoted(word);
    // The remote command is one argv element, such as dvmux 'bridge', that the remote shell splits
    // again; dvmux itself is looked up on the remote PATH.
    argv.push_back(command);
    return argv;
}

std::string ssh_failure(const SshTarget &target, int status, const std::string &err) {
    const std::string &host = target.host;
    const std::string said = last_line(err);
    const std::string tail = said.empty() ? "" : " (" + said + ")";
    // The first rule that matches decides, so the precise causes stand before the general ones.
    // 127 is the status a shell gives for a command it cannot find.
    if (status == 127 || contains(err, "dvmux: not found") ||
        contains(err, "dvmux: command not found") || contains(err, "dvmux: No such file"))
        return "dvmux was not found on " + host + " (not on the PATH of its non-interactive shell)";
    if (contains(err, "unknown command 'bridge'"))
        return "the dvmux on " + host + " is too old: it has no 'dvmux bridge'";
    if (contains(err, "Permission denied") || contains(err, "Too many authentication failures"))
        return "authentication refused by " + host + tail;
    if (contains(err, "Host key verification failed") ||
        contains(err, "REMOTE HOST IDENTIFICATION HAS CHANGED"))
        return "the host key of " + host + " could not be verified" + tail;
    for (const char *unreachable :
         {"Connection refused", "Could not resolve hostname", "No route to host",
          "Connection timed out", "Network is unreachable", "Name or service not known",
          "Connection closed by", "Connection reset"})
        if (contains(err, unreachable)) return host + " is unreachable" + tail;
    // A negative status means it is unknown, so no number is shown.
    if (status >= 0)
        return "ssh to " + host + " ended with status " + std::to_string(status) + tail;
    return "ssh to " + host + " failed" + tail;
}

}  // namespace dvmux::cli
