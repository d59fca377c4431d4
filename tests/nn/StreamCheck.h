// Streams a graph frame by frame through the engine and compares every frame with onnxruntime's
// whole-sequence result.
#pragma once

#include "Reference.h"
#include "platform/nn/kernels/MatVec.h"
#include "platform/nn/nn.h"

#include <memory>
#include <string>
#include <vector>

namespace nn::test {

struct Comparison {
    double worstRelativeError = 0.0;  // max |ours − reference| / max |reference| over the outputs
    std::string worstOutput;
    int frames = 0;
};

// Whole-sequence inputs of an analysed graph at `frames` steps of S, random in [-1, 1].
std::vector<RefTensor> randomInputs(const Graph& analysed, int frames, unsigned seed);

// Runs the plan once per frame of `inputs` and compares run h with frame h − D of `reference`, D being
// the plan's output delay; before frame 0 the outputs must be zero.
Comparison compareRuns(const Graph& analysed, const std::shared_ptr<const Plan>& plan,
                       const std::vector<RefTensor>& inputs, const RefResult& reference);

// `graph` is read from `onnxBytes`; inputs are selected and declared as given (empty lists keep the
// model's own inputs, outputs and facts, with symbolic dims as S).
Comparison compareStreaming(const std::string& onnxBytes, const std::vector<std::string>& inputNames,
                            const std::vector<Fact>& inputFacts, const std::vector<std::string>& outputNames,
                            int frames, unsigned seed);

// While alive, plans built and run use the generic kernels when `generic` is set, as on a processor
// without AVX2; the processor's own choice comes back afterwards.
class KernelChoice {
public:
    explicit KernelChoice(bool generic) {
        if (generic) nn::detail::setVectorKernelsEnabled(false);
    }
    ~KernelChoice() { nn::detail::setVectorKernelsEnabled(true); }
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
};

}  // namespace nn::test
