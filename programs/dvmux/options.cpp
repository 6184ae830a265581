#include "options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace dvmux::cli {
namespace {

const OptionInfo kOptions[] = {
    {"daemon", OptionKind::text, nullptr, "NAME",
     "the daemon to talk to: a name, a socket path starting with '/', or "
     "ssh://[USER@]HOST[:PORT][/NAME-OR-PATH] for one on another machine (default: $DVMUX_DAEMON, "
     "else the user's default daemon)"},
    {"session", OptionKind::text, "session", "NAME", "the session (default: main)"},
    {"name", OptionKind::text, "name", "NAME", "the new window's name"},
    {"start-dir", OptionKind::text, "start_dir", "DIR",
     "the directory the pane starts in (default: the current directory)"},
    {"subcmd", OptionKind::text, "subcmd", "COMMAND",
     "the command line the new pane runs through /bin/sh -c (or give it after --)"},
    {"cols", OptionKind::number, "cols", "N", "columns"},
    {"rows", OptionKind::number, "rows", "N", "rows"},
    {"index", OptionKind::number, "index", "N", "the window's index"},
    {"horizontal", OptionKind::flag, "horizontal", nullptr, "put the new pane below, not beside"},
    {"pane-id", OptionKind::number, "pane_id", "ID", "the pane's id within the active window"},
    {"layout", OptionKind::text, "layout", "NAME",
     "even-horizontal, even-vertical, main-horizontal, main-vertical or tiled"},
    {"keys", OptionKind::text, "keys", "KEYS",
     "space-separated key names (Enter, C-c, Up, ...) and quoted texts, e.g. '\"ls -l\" Enter'"},
    {"data", OptionKind::text, "data", "BYTES", "the bytes to write, as they are"},
    {"enable", OptionKind::flag, "enable", nullptr, "turn synchronised input on (absent: off)"},
    {"max-len", OptionKind::number, "max_len", "N", "read at most N bytes"},
    {"strip-ws", OptionKind::flag, "strip_ws", nullptr, "drop blanks at the ends of lines"},
    {"start-line", OptionKind::number, "start_line", "N",
     "first line: 0 is the top row, -1 the newest history line (0 and 0: the screen)"},
    {"end-line", OptionKind::number, "end_line", "N", "last line, numbered as --start-line"},
    {"delta", OptionKind::number, "delta", "N",
     "lines to move back into the history (negative: forward)"},
    {"json", OptionKind::flag, nullptr, nullptr, "print the JSON data instead of a table or text"},
    {"format", OptionKind::text, "format", "FORMAT",
     "capture as text, ansi (SGR colours that replay), html, svg or json"},
    {"join", OptionKind::flag, "join_wrapped", nullptr, "give a line that wrapped as one line"},
    {"window", OptionKind::number, "window", "N", "the window's index (default: the active one)"},
    {"pane", OptionKind::number, "pane_id", "ID",
     "the pane's id in that window (default: its active pane); the focus stays"},
    {"literal", OptionKind::text, nullptr, "TEXT",
     "text typed as it stands: key names and quotes are not read"},
    {"select", OptionKind::number, "select", "0|1",
     "1 (the default) makes the new window or pane the active one, 0 leaves the focus"},
    {"reflow", OptionKind::number, "reflow", "0|1",
     "0: on a width change the panes' rows are cut or padded instead of re-wrapped (xterm "
     "profile; default 1)"},
    {"file", OptionKind::text, nullptr, "PATH",
     "the file the pane's raw output is appended to (created with mode 0600)"},
    {"stop", OptionKind::flag, "stop", nullptr, "stop appending the pane's output"},
    {"regex", OptionKind::text, "regex", "RE", "a PCRE2 pattern"},
    {"max", OptionKind::number, "max", "N", "report at most N, the newest"},
    {"emulation", OptionKind::text, "emulation", "NAME",
     "the emulation profile, basic or xterm (new-session's default: xterm)"},
    {"text", OptionKind::text, "text", "TEXT", "wait until TEXT is on the pane's screen"},
    {"quiet-ms", OptionKind::number, "quiet_ms", "N", "wait until the pane has been silent N ms"},
    {"exit", OptionKind::flag, "exit", nullptr, "wait until the pane's child has ended"},
    {"since", OptionKind::number, "since", "N",
     "wait until the pane's change counter (pane-info's version) is no longer N; capture-screen: "
     "the header alone while the screen is still at version N"},
    {"timeout-ms", OptionKind::number, "timeout_ms", "N", "give up after N ms"},
    {"after", OptionKind::number, "after", "V",
     "count only rows whose text changed after the change counter V (pane-info's version)"},
    {"stream", OptionKind::flag, "stream", nullptr,
     "match the pane's output text (control sequences removed) instead of its screen"},
    {"from", OptionKind::text, nullptr, "OFFSET",
     "with --stream: the output offset to match from (default: new output only); a wait's end"},
    {"screen", OptionKind::flag, "screen", nullptr,
     "run: give the output as the screen showed it rather than as the command wrote it"},
    {"ready", OptionKind::flag, "ready", nullptr,
     "answer once the shell has shown its first prompt (--timeout-ms bounds it, default 10000)"},
    {"pattern", OptionKind::text, nullptr, "RE",
     "a PCRE2 pattern, any of which matches (give it several times; the result tells its index)"},
    {"no-shell-integration", OptionKind::flag, nullptr, nullptr,
     "start the shell without prompt marks (run and commands then refuse it)"},
    {"palette", OptionKind::flag, "palette", nullptr,
     "give palette colours by their entry (\"p5\") instead of as RGB"},
    {"log", OptionKind::text, nullptr, "FILE|-",
     "append a line per request, start, stop and refused peer to FILE (-: standard error)"},
    {"log-level", OptionKind::text, nullptr, "LEVEL",
     "error, info (the default with --log) or debug (adds the request and reply sizes)"},
    {"hosts", OptionKind::text, nullptr, "H1,H2,...",
     "run the command on each of these hosts at once over ssh (HOST, USER@HOST:PORT or ssh:// "
     "addresses)"},
    {"hosts-file", OptionKind::text, nullptr, "FILE",
     "the hosts for --hosts, one a line ('#' starts a comment)"},
    {"data-b64", OptionKind::text, "data_b64", "BASE64",
     "the bytes to write in standard base64 (any bytes, NULs too)"},
    {"signal", OptionKind::text, "signal", "SIG",
     "a signal by name (INT, SIGTERM, usr1) or number; kill-pane sends it first"},
    {"action", OptionKind::text, "action", "ACTION",
     "press, release, click (the default), move, drag, wheel-up or wheel-down"},
    {"button", OptionKind::number, "button", "N", "the mouse button: 1 left, 2 middle, 3 right"},
    {"x", OptionKind::number, "x", "COL", "the column, 0-based"},
    {"y", OptionKind::number, "y", "ROW", "the row, 0-based"},
    {"mods", OptionKind::text, nullptr, "MODS",
     "modifiers held, separated by commas: shift,alt,ctrl"},
    {"input", OptionKind::flag, "input", nullptr, "record the pane's input too"},
    {"clipboard", OptionKind::flag, "clipboard", nullptr,
     "subscribe: tell the program's clipboard writes (OSC 52) as clipboard events"},
    {"raw", OptionKind::flag, "raw", nullptr,
     "subscribe: a snapshot that restores the screen, then the pane's output bytes"},
    {"lossless", OptionKind::flag, "lossless", nullptr,
     "subscribe with --raw: the pane waits for this follower rather than drop output"},
    {"history", OptionKind::number, "history", "N",
     "subscribe with --raw: history lines the snapshot restores"},
    {"speed", OptionKind::text, nullptr, "N", "play N times as fast (default 1)"},
    {"cwd", OptionKind::text, nullptr, "DIR", "the directory the new pane's program starts in"},
    {"env", OptionKind::text, nullptr, "NAME=VALUE",
     "add NAME=VALUE to the new pane's environment (may be given more than once)"},
    {"detach-key", OptionKind::text, nullptr, "KEY",
     "the key that detaches: C-x or ^x for a control key, or one character (default: C-\\)"},
    // send-keys refusing words that are no key names, and the agent server's options.
    {"strict", OptionKind::flag, "strict", nullptr,
     "refuse a word that is no key name (nothing is typed) instead of typing it as text"},
    {"session-prefix", OptionKind::text, nullptr, "P",
     "the prefix of the sessions the agent server creates (default: mcp-)"},
    {"allow-session", OptionKind::text, nullptr, "NAME[,NAME...]",
     "existing sessions the agent server may use besides its own"},
    {"keep", OptionKind::flag, nullptr, nullptr,
     "leave the agent server's sessions running when it ends"},
    {"history-budget", OptionKind::text, nullptr, "SIZE",
     "the bytes the histories of all panes hold together, such as 512M or 2G; beyond it the "
     "panes holding the most drop their oldest lines (default: a quarter of the memory, at "
     "most 8G)"},
};

// Accepts a decimal number within 32 bits and leaves *out alone otherwise. "-5" passes, "12x"
// fails because the scan stops at the x, and "3000000000" fails because it is above 2147483647.
bool parse_number(const char *text, int32_t *out) {
    // Without this test an empty value would pass as 0, since strtoll stops at the terminator at
    // once.
    if (*text == '\0') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char *end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// The words are matched in lower case as written here. An option given as --enable=off is still
// recorded as given, with number 0, so its number matters and not just its presence.
bool parse_flag(const char *text, int32_t *out) {
    static const char *const kOn[] = {"1", "on", "yes", "true"};
    static const char *const kOff[] = {"0", "off", "no", "false"};
    for (const char *word : kOn)
        if (strcmp(text, word) == 0) return (*out = 1), true;
    for (const char *word : kOff)
        if (strcmp(text, word) == 0) return (*out = 0), true;
    return false;
}

// Fills one option from its value; value is null for a flag given alone.
bool take_value(GivenOption *opt, const char *value, std::string *error) {
    const std::string dashed = std::string("--") + opt->info->name;
    switch (opt->info->kind) {
        case OptionKind::flag:
            if (value == nullptr) return (opt->number = 1), true;
            if (parse_flag(value, &opt->number)) return true;
            *error = dashed + " takes 0 or 1 (or on/off), not '" + value + "'";
            return false;
        // For numbers and texts value is not null: parse_args has taken the next word by now or
        // has already failed.
        case OptionKind::number:
            if (parse_number(value, &opt->number)) return true;
            *error = dashed + " takes a whole number, not '" + value + "'";
            return false;
        case OptionKind::text:
            // Any text is accepted, an empty one included: "--name=" gives the option with an
            // empty value.
            opt->text = value;
            return true;
    }
    return false;
}

bool check_required(const CommandInfo &cmd, const ParsedArgs &args, std::string *error) {
    // Walking the option table fixes which missing option is named first: set-size without both
    // sizes complains about --cols, whose row comes before --rows.
    for (const OptionInfo &info : kOptions) {
        bool required = false;
        if (command_takes(cmd, info.name, &required) && required && !args.has(info.name)) {
            *error = std::string(cmd.name) + " needs --" + info.name;
            return false;
        }
    }
    return true;
}

}  // namespace

const OptionInfo *all_options(size_t *count) {
    *count = sizeof kOptions / sizeof kOptions[0];
    return kOptions;
}

const OptionInfo *find_option(const char *name) {
    for (const OptionInfo &info : kOptions)
        if (strcmp(info.name, name) == 0) return &info;
    return nullptr;
}

// The pointer leads into the list of given options, so it should not be kept while more are being
// added.
const GivenOption *ParsedArgs::find(const char *name) const {
    for (const GivenOption &opt : given)
        if (strcmp(opt.info->name, name) == 0) return &opt;
    return nullptr;
}

// The fallback stands in for an option that was not given. A number or flag that was given returns
// an empty text here, as its value is kept in number. The fallback must not be null.
std::string ParsedArgs::text(const char *name, const char *fallback) const {
    const GivenOption *opt = find(name);
    return opt != nullptr ? opt->text : std::string(fallback);
}

bool parse_args(int argc, char **argv, int first, const CommandInfo &cmd, ParsedArgs *out,
                std::string *error) {
    for (int i = first; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--") == 0 && cmd.takes_command) {
            out->trailing.assign(argv + i + 1, argv + argc);
            break;
        }
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            out->help = true;
            continue;
        }
        if (strncmp(arg, "--", 2) != 0) {
            // record and play name their file without an option.
            const bool positional_file =
                (cmd.mode == Mode::record || cmd.mode == Mode::play) && !out->has("file");
            if (positional_file) {
                out->given.push_back({find_option("file"), arg, 0});
                continue;
            }
            *error = std::string("unexpected argument '") + arg + "'";
            return false;
        }
        std::string name = arg + 2;
        const char *value = nullptr;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = arg + 2 + eq + 1;
            name.resize(eq);
        }
        bool required = false;
        const OptionInfo *info = find_option(name.c_str());
        if (info == nullptr || (name != "daemon" && !command_takes(cmd, info->name, &required))) {
            *error = std::string(cmd.name) + " has no option --" + name;
            return false;
        }
        if (out->has(info->name) && strcmp(info->name, "pattern") != 0 &&
            strcmp(info->name, "env") != 0) {
            *error = "--" + name + " is given twice";
            return false;
        }
        if (value == nullptr && info->kind != OptionKind::flag) {
            if (i + 1 >= argc) {
                *error = "--" + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        GivenOption opt{info, std::string(), 0};
        if (!take_value(&opt, value, error)) return false;
        out->given.push_back(opt);
    }
    if (!out->has("daemon")) {
        // The environment names the server when no option does.
        const char *daemon = getenv("DVMUX_DAEMON");
        if (daemon != nullptr && daemon[0] != '\0')
            out->given.push_back(GivenOption{find_option("daemon"), daemon, 0});
    }
    return out->help || check_required(cmd, *out, error);
}

}  // namespace dvmux::cli
