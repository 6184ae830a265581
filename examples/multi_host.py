#!/usr/bin/env python3
"""One command on several machines at once, each in a session of its own host's server.

    python3 examples/multi_host.py build1 build2 me@lab:2222 -- make test

Each host gets a thread and a client object, so one ssh process per host carries all its
requests; the output of each host is printed under a header, then a table of exit statuses.
Exits 0 only when every host's command did.
"""

import sys
import threading

import dvmux


def run_on(host, command, results):
    address = host if host.startswith("ssh://") else "ssh://" + host
    try:
        with dvmux.connect(address).new_session("multi-host") as session:
            result = session.run(command, timeout=600)
            results[host] = (result.status, result.output)
    except dvmux.Error as error:
        results[host] = (255 if error.exit_status is None else error.exit_status, str(error))


def main(argv):
    if "--" not in argv or argv.index("--") in (0, len(argv) - 1):
        print("usage: multi_host.py HOST... -- COMMAND", file=sys.stderr)
        return 2
    split = argv.index("--")
    hosts, command = argv[:split], " ".join(argv[split + 1:])
    results = {}
    threads = [threading.Thread(target=run_on, args=(h, command, results)) for h in hosts]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for host in hosts:
        status, output = results[host]
        print(f"=== {host} (exit {status})\n{output}")
    width = max(len(h) for h in hosts + ["HOST"])
    print(f"\n{'HOST':<{width}}  EXIT")
    for host in hosts:
        print(f"{host:<{width}}  {results[host][0]}")
    return 0 if all(results[h][0] == 0 for h in hosts) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
