/*
 * Turns an INI configuration into declared shapes and applies them to a loaded network. parseIni
 * collects sections and keys, networkSpecs reads three sizes from them and describes the networks,
 * and streamingNetwork puts one such description on a graph before analysing and converting it.
 * Input names and facts are matched by position, so the two lists in a spec must keep the same
 * order.
 */
#include "tools/df-inspect/ModelNetworks.h"

#include <ini.h>

namespace nn {

IniSections parseIni(const std::string& text) {
    IniSections out;
    const int r = ini_parse_string(
        text.c_str(),
        [](void* user, const char* section, const char* name, const char* value) -> int {
            auto& s = *static_cast<IniSections*>(user);
            // A null name stands for a section alone, recorded so that a section without keys
            // still exists in the map.
            if (name)
                s[section][name] = value ? value : "";
            else
                s[section];
            // inih takes a nonzero return as success.
            return 1;
        },
        &out);
    if (r != 0) throw Error("config.ini: syntax error on line " + std::to_string(r));
    return out;
}

namespace {
int64_t unsignedKey(const IniSections& c, const std::string& section, const std::string& key) {
    auto s = c.find(section);
    if (s == c.end()) throw Error("config.ini has no section [" + section + "]");
    auto k = s->second.find(key);
    if (k == s->second.end()) throw Error("config.ini: [" + section + "] has no key '" + key + "'");
    const std::string& v = k->second;
    // One leading plus is skipped, so "+32" gives 32, while "", "+" and "-1" are refused.
    size_t start = !v.empty() && v[0] == '+' ? 1 : 0;
    if (start == v.size() || v.find_first_not_of("0123456789", start) != std::string::npos)
        throw Error("config.ini: [" + section + "] " + key + " = '" + v + "' is not an unsigned integer");
    return std::stoll(v.substr(start));
}

Fact f32(std::vector<Dim> shape) { return Fact{DType::Float32, std::move(shape)}; }
}  // namespace

std::vector<NetworkSpec> networkSpecs(const IniSections& c, int64_t ch) {
    const int64_t nbErb = unsignedKey(c, "df", "nb_erb");
    const int64_t nbDf = unsignedKey(c, "df", "nb_df");
    const int64_t convCh = unsignedKey(c, "deepfilternet", "conv_ch");
    // The same symbol sits in every input shape, leaving that dimension without a fixed length.
    const Dim S = Dim::symbol();
    auto F = [](int64_t n) { return Dim::fixed(n); };
    std::vector<NetworkSpec> r;
    r.push_back({"enc.onnx",
                 {"feat_erb", "feat_spec"},
                 {f32({F(ch), F(1), S, F(nbErb)}), f32({F(ch), F(2), S, F(nbDf)})},
                 {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"}});
    // The products are taken before the division: conv_ch 16 and nb_erb 32 give 16 * 32 / 4 = 128
    // for emb, and last dimensions of 8, 8, 16 and 32 for e3, e2, e1 and e0.
    r.push_back({"erb_dec.onnx",
                 {"emb", "e3", "e2", "e1", "e0"},
                 {f32({F(ch), S, F(convCh * nbErb / 4)}), f32({F(ch), F(convCh), S, F(nbErb / 4)}),
                  f32({F(ch), F(convCh), S, F(nbErb / 4)}), f32({F(ch), F(convCh), S, F(nbErb / 2)}),
                  f32({F(ch), F(convCh), S, F(nbErb)})},
                 {"m"}});
    r.push_back({"df_dec.onnx",
                 {"emb", "c0"},
                 {f32({F(ch), S, F(nbErb * convCh / 4)}), f32({F(ch), F(convCh), S, F(nbDf)})},
                 {"coefs"}});
    return r;
}

Graph streamingNetwork(const std::string& bytes, const NetworkSpec& spec) {
    Graph g = Graph::fromOnnx(bytes.data(), bytes.size());
    g.setInputNames(spec.inputNames);
    for (size_t i = 0; i < spec.inputFacts.size(); ++i) g.setInputFact(i, spec.inputFacts[i]);
    g.setOutputNames(spec.outputNames);
    g.analyse();
    return g.toStreaming();
}

}  // namespace nn
