#include "python_json.h"

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>

#include "support/test_support.h"

namespace dvmux::test {
namespace {

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs script with input on its standard input; its standard output and error.
std::string run_python(const std::string &script, const std::string &input) {
    TempDir dir;
    write_file(dir.path() + "/script.py", script);
    write_file(dir.path() + "/input", input);
    const std::string command =
        "python3 " + dir.path() + "/script.py < " + dir.path() + "/input 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "(python3 did not start)";
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "(python3 failed)";
    return out;
}

}  // namespace

std::vector<std::string> python_dumps(const std::vector<std::string> &objects) {
    std::string script = "import json, sys\nfor o in [\n";
    for (const std::string &o : objects) script += "    " + o + ",\n";
    script +=
        "]:\n"
        "    for ascii in (True, False):\n"
        "        sys.stdout.buffer.write(json.dumps(o, ensure_ascii=ascii).encode() + b'\\n')\n";
    const std::string out = run_python(script, "");
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

std::string python_loads_failure(const std::vector<std::string> &texts) {
    // Each text goes as its length and its bytes, so any byte may appear.
    std::string input;
    for (const std::string &t : texts) input += std::to_string(t.size()) + "\n" + t;
    const std::string script =
        "import json, sys\n"
        "data = sys.stdin.buffer.read()\n"
        "i = 0\n"
        "while i < len(data):\n"
        "    nl = data.index(b'\\n', i)\n"
        "    n = int(data[i:nl])\n"
        "    text = data[nl + 1:nl + 1 + n]\n"
        "    i = nl + 1 + n\n"
        "    try:\n"
        "        json.loads(text)\n"
        "    except Exception as e:\n"
        "        print(repr(e), repr(text[:200]))\n"
        "        break\n";
    return run_python(script, input);
}

}  // namespace dvmux::test
