/*
 * Runs models in onnxruntime by way of files: a JSON request and raw float inputs go into a
 * temporary folder, a node script executes them, and its JSON reply names the files holding the
 * outputs. The single and the batch call share these steps and differ in how many requests one
 * node process receives. The folder belongs to the calling function and vanishes when it returns,
 * so the output files are read into memory before that.
 */
#include "Reference.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nn::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and it
    // creates a folder that no other test process shares.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-nn-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal in ec, where the other one would throw out
    // of a destructor and end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    // A failed open leaves the stream in an error state, so the test after the write covers it
    // too. A name with a subfolder needs that folder to exist already.
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p);
    return p;
}

namespace {
// Makes one shell word in single quotes. A quote inside closes the word, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

nlohmann::json requestJson(const TempDir& dir, const std::string& sub, const std::string& modelPath,
                           const std::vector<RefTensor>& inputs, const std::vector<std::string>& outputs,
                           int repeat) {
    // Each request has its own subfolder, which keeps equally named tensors of a batch apart. It
    // must exist before the input files are written into it.
    const std::string outDir = dir.path() + "/" + sub;
    std::filesystem::create_directory(outDir);
    nlohmann::json req;
    req["model"] = modelPath;
    req["outDir"] = outDir;
    req["repeat"] = repeat;
    req["outputs"] = outputs;
    req["inputs"] = nlohmann::json::array();
    for (const auto& in : inputs) {
        // The file holds the bare floats in native byte order, 12 bytes for 3 values; the shape
        // travels only in the JSON dims.
        const std::string file = dir.write(
            sub + "/" + in.name + ".in.f32",
            std::string(reinterpret_cast<const char*>(in.data.data()), in.data.size() * sizeof(float)));
        req["inputs"].push_back({{"name", in.name}, {"dims", in.dims}, {"file", file}});
    }
    return req;
}

// Runs node on the request file; returns its standard output, one JSON line per request.
std::vector<nlohmann::json> runNode(const std::string& reqFile, size_t expectedLines) {
    const char* node = std::getenv("ORVANE_NODE");
    const std::string script = std::string(ORVANE_SOURCE_DIR) + "/tests/nn/reference/run.js";
    // Standard error is merged into the output so that the exception below can show why node
    // failed. This is also why the lines have to be filtered.
    const std::string cmd =
        quoted(node ? node : "node") + " " + quoted(script) + " " + quoted(reqFile) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot start node");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // The pipe is read to its end before pclose waits for the exit status, so the text is complete
    // when it is parsed.
    const int status = pclose(p);
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '{') continue;  // onnxruntime's own warnings
        // With exceptions turned off, a line that starts with a brace but is no JSON gives a
        // discarded value and is skipped.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && (j.contains("outputs") || j.contains("error")))
            lines.push_back(std::move(j));
    }
    // Callers match replies to requests by position, so the count must be exact: 2 replies to 3
    // requests throw even if node exits with 0.
    if (status != 0 || lines.size() != expectedLines)
        throw std::runtime_error(
            "onnxruntime reference run failed (is node with onnxruntime-node installed in "
            "tests/nn/reference?): " +
            text);
    return lines;
}

RefResult resultOf(const nlohmann::json& res) {
    RefResult r;
    r.msPerRun = res.value("msPerRun", 0.0);
    if (res.contains("msRuns")) r.msRuns = res["msRuns"].get<std::vector<double>>();
    if (res.contains("cpuMsRuns")) r.cpuMsRuns = res["cpuMsRuns"].get<std::vector<double>>();
    for (const auto& o : res["outputs"]) {
        RefTensor t;
        t.name = o["name"];
        t.dims = o["dims"].get<std::vector<int64_t>>();
        std::ifstream f(o["file"].get<std::string>(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        const std::string bytes = s.str();
        // The length comes from the file size, 40 bytes giving 10 floats. The bytes are copied
        // with memcpy because a char buffer may not be read as floats directly.
        t.data.resize(bytes.size() / sizeof(float));
        std::memcpy(t.data.data(), bytes.data(), t.data.size() * sizeof(float));
        r.outputs.push_back(std::move(t));
    }
    return r;
}
}  // namespace

RefResult runReference(const std::string& modelPath, const std::vector<RefTensor>& inputs,
                       const std::vector<std::string>& outputs, int repeat) {
    TempDir dir;
    const auto req = requestJson(dir, "run", modelPath, inputs, outputs, repeat);
    return resultOf(runNode(dir.write("request.json", req.dump()), 1).at(0));
}

std::vector<RefOutcome> runReferenceBatch(const std::vector<RefRequest>& requests) {
    TempDir dir;
    nlohmann::json batch = nlohmann::json::array();
    for (size_t k = 0; k < requests.size(); ++k)
        batch.push_back(requestJson(dir, "run" + std::to_string(k), requests[k].modelPath, requests[k].inputs,
                                    requests[k].outputs, 0));
    const auto lines =
        runNode(dir.write("request.json", nlohmann::json{{"batch", batch}}.dump()), requests.size());
    std::vector<RefOutcome> out(requests.size());
    // A model that failed leaves its message in its own slot, and the other slots still get their
    // results.
    for (size_t k = 0; k < requests.size(); ++k) {
        if (lines[k].contains("error"))
            out[k].error = lines[k]["error"].get<std::string>();
        else
            out[k].result = resultOf(lines[k]);
    }
    return out;
}

}  // namespace nn::test
