// Signal names as kill -l gives them, both ways.
#include <ctype.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "pty/pty_internal.h"

namespace dvmux::pty {
namespace {

struct SignalName {
    const char *name;
    int number;
};

// Order matters where two names share a number: signal_name returns the first match, so SIGABRT
// reads back as "ABRT", not "IOT", and SIGCHLD as "CHLD", not "CLD". Names are upper case without
// "SIG", the form signal_number reduces its input to before comparing.
const SignalName kSignals[] = {
    {"HUP", SIGHUP},       {"INT", SIGINT},     {"QUIT", SIGQUIT}, {"ILL", SIGILL},
    {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},   {"IOT", SIGIOT},   {"BUS", SIGBUS},
    {"FPE", SIGFPE},       {"KILL", SIGKILL},   {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},
    {"USR2", SIGUSR2},     {"PIPE", SIGPIPE},   {"ALRM", SIGALRM}, {"TERM", SIGTERM},
    {"STKFLT", SIGSTKFLT}, {"CHLD", SIGCHLD},   {"CLD", SIGCHLD},  {"CONT", SIGCONT},
    {"STOP", SIGSTOP},     {"TSTP", SIGTSTP},   {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU},
    {"URG", SIGURG},       {"XCPU", SIGXCPU},   {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},     {"WINCH", SIGWINCH}, {"IO", SIGIO},     {"POLL", SIGPOLL},
    {"PWR", SIGPWR},       {"SYS", SIGSYS},
};

// A whole decimal number in 0..999, else -1.
int small_number(const std::string &text) {
    // Three digits at most keep atoi far from overflow; "1000" gives -1 and is then tried as a
    // name.
    if (text.empty() || text.size() > 3) return -1;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return -1;
    return atoi(text.c_str());
}

}  // namespace

int signal_number(const std::string &given) {
    const int number = small_number(given);
    // A number out of range ends here with 0 and is not tried as a name.
    if (number >= 0) return number >= 1 && number < NSIG ? number : 0;
    std::string name;
    for (char c : given) name += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Taken off after the upper-casing, so "sigint" becomes "INT" and "SIGRTMIN+2" becomes
    // "RTMIN+2".
    if (name.rfind("SIG", 0) == 0) name.erase(0, 3);
    for (const SignalName &s : kSignals)
        if (name == s.name) return s.number;
    // Real-time signals: RTMIN, RTMIN+n, RTMAX, RTMAX-n.
    for (const char *base : {"RTMIN", "RTMAX"}) {
        const std::string b = base;
        if (name.rfind(b, 0) != 0) continue;
        // The C library may reserve some real-time signals for itself and settles these bounds at
        // run time, so they are not in the table.
        const int at = b == "RTMIN" ? SIGRTMIN : SIGRTMAX;
        if (name == b) return at;
        const char sign = b == "RTMIN" ? '+' : '-';
        // At least one digit must follow the sign: "RTMIN+" and "RTMIN-1" both give -1, which
        // becomes 0 below.
        const int offset = name.size() > b.size() + 1 && name[b.size()] == sign
                               ? small_number(name.substr(b.size() + 1))
                               : -1;
        const int sig = offset < 0 ? 0 : sign == '+' ? at + offset : at - offset;
        // With SIGRTMIN at 34, "RTMIN+2" gives 36; an offset that leaves the real-time range gives
        // 0.
        return sig >= SIGRTMIN && sig <= SIGRTMAX ? sig : 0;
    }
    return 0;
}

std::string signal_name(int sig) {
    for (const SignalName &s : kSignals)
        if (s.number == sig) return s.name;
    if (sig == SIGRTMIN) return "RTMIN";
    // Real-time signals are counted from the lower end, so one given as "RTMAX-1" comes back as
    // "RTMIN+n", which signal_number turns into the same number.
    if (sig > SIGRTMIN && sig <= SIGRTMAX) return "RTMIN+" + std::to_string(sig - SIGRTMIN);
    return std::to_string(sig);
}

}  // namespace dvmux::pty
