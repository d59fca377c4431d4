// Runs a model whole-sequence in onnxruntime (through node and tests/nn/reference/run.js) so the
// streaming engine can be checked against an independent runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nn::test {

struct RefTensor {
    std::string name;
    std::vector<int64_t> dims;
    std::vector<float> data;
};

struct RefResult {
    std::vector<RefTensor> outputs;
    double msPerRun = 0.0;          // measured over `repeat` extra runs when repeat > 0
    std::vector<double> msRuns;     // each of those runs
    std::vector<double> cpuMsRuns;  // the process's CPU time in each of them
};

// Throws std::runtime_error when node, onnxruntime or the model run fails.
RefResult runReference(const std::string& modelPath, const std::vector<RefTensor>& inputs,
                       const std::vector<std::string>& outputs, int repeat = 0);

struct RefRequest {
    std::string modelPath;
    std::vector<RefTensor> inputs;
    std::vector<std::string> outputs;
};

struct RefOutcome {
    RefResult result;
    std::string error;  // onnxruntime's message when it could not run the model
};

// Many models in one onnxruntime process, one outcome per request in order. Throws
// std::runtime_error only when node or onnxruntime cannot be started.
std::vector<RefOutcome> runReferenceBatch(const std::vector<RefRequest>& requests);

// A fresh temporary folder, removed with its content by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

}  // namespace nn::test
