/*
 * Generates short Python scripts and passes them to run_python, taking the printed text as the
 * result. For encoding, the object literals are pasted into the script as source, so each must be
 * a valid Python expression; for decoding, the texts travel over standard input, so no quoting
 * touches them.
 */
#include "python_json.h"

#include "support/test_support.h"

namespace dvmux::test {

std::vector<std::string> python_dumps(const std::vector<std::string> &objects) {
    std::string script = "import json, sys\nfor o in [\n";
    for (const std::string &o : objects) script += "    " + o + ",\n";
    script +=
        "]:\n"
        "    for ascii in (True, False):\n"
        "        sys.stdout.buffer.write(json.dumps(o, ensure_ascii=ascii).encode() + b'\\n')\n";
    const std::string out = run_python(script, "");
    std::vector<std::string> lines;
    // Text after the last newline is dropped. Two objects give four lines, object i standing at 2i
    // (ensure_ascii on) and 2i + 1 (off).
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
