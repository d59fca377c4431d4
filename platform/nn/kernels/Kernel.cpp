/*
 * Fetches operator inputs that must be constants, stopping with the node's error when they are
 * not.
 */
#include "platform/nn/kernels/Kernel.h"

namespace nn {

const Value& knownInput(const KernelSetup& s, size_t i, const char* what) {
    // present() comes first because it also checks the index range.
    if (!s.present(i) || !s.known[i]) fail(*s.node, std::string(what) + " must be a constant");
    return *s.known[i];
}

std::vector<float> knownFloats(const KernelSetup& s, size_t i, const char* what) {
    const Value& v = knownInput(s, i, what);
    if (v.type != DType::Float32) fail(*s.node, std::string(what) + " must be a float tensor");
    return v.f;
}

}  // namespace nn
