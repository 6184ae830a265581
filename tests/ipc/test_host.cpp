// A host program for the cross-process tests: it holds sessions and the daemon
// that serves them until its standard input closes, and answers questions about
// its own registry, one line each, so tests can see what requests changed.
//
//   dvmux_ipc_test_host [--daemon NAME] SESSION...
//
// Prints "ready" once the daemon runs and the sessions exist. Questions:
//   exists NAME          -> 1 or 0 (this process only, no fallback)
//   window NAME INDEX    -> the window's name, or -
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvmux.h"

namespace {

std::string window_name(const char *session_name, int index) {
    std::string name = "-";
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = dv_session_find(session_name);
    if (session != nullptr && index >= 0 && index < session->window_count &&
        session->windows[index] != nullptr)
        name = session->windows[index]->name;
    dv_server_unlock(server);
    return name;
}

void answer(const char *line) {
    char a[256] = "";
    int index = 0;
    if (sscanf(line, "exists %255s", a) == 1)
        printf("%d\n", dv_session_exists(a) != 0 ? 1 : 0);
    else if (sscanf(line, "window %255s %d", a, &index) == 2)
        printf("%s\n", window_name(a, index).c_str());
    else
        printf("?\n");
    fflush(stdout);
}

void kill_all_sessions() {
    dv_server *server = dv_server_instance();
    for (;;) {
        char name[DV_NAME_MAX] = "";
        dv_server_lock(server);
        if (server->session_count > 0) memcpy(name, server->sessions[0]->name, sizeof name);
        dv_server_unlock(server);
        if (name[0] == '\0' || dv_session_kill(name) != 0) return;
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<const char *> sessions;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--daemon") == 0 && i + 1 < argc) {
            if (dvmux_daemon_start(argv[++i]) != 0) return 2;
        } else {
            sessions.push_back(argv[i]);
        }
    }
    for (const char *name : sessions) {
        if (dvmux_session_new(name, nullptr, nullptr, 80, 24) != 0) {
            printf("error %s\n", dvmux_last_error());
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    char line[512];
    while (fgets(line, sizeof line, stdin) != nullptr) answer(line);
    kill_all_sessions();
    dvmux_daemon_stop();
    return 0;
}
