// Model archive reading and configuration checks, on archives written at test time.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ModelArchive.h"
#include "speech/DfLogger.h"
#include "speech/DfParams.h"
#include "speech/Error.h"
#include "speech/ModelConfig.h"

using namespace speech_test;

namespace {

// Collects the library's log lines for the whole test program.
std::optional<df::log::LogReceiver> gLog;

// GoogleTest runs SetUp once before the first test, so the logger is in place before a model is
// loaded. The logger goes to the library and the receiving end stays here in gLog, where drainLog
// reads it.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto [logger, receiver] = df::log::DfLogger::build(df::log::Level::Trace);
        df::log::init_logger(std::move(logger), df::log::Level::Trace);
        gLog.emplace(std::move(receiver));
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Empties the queue as it reads, so a second call returns only lines logged since the first. It
// needs gLog to be filled, which holds once the environment is set up.
std::vector<std::string> drainLog() {
    std::vector<std::string> lines;
    df::log::QueueEntry entry;
    while (gLog->try_recv(entry) == df::log::LogReceiver::Status::Entry)
        lines.push_back(df::log::format_entry(entry));
    return lines;
}

std::string bytesText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

df::DfParams load(const std::vector<ArchiveEntry>& entries) {
    // Discards lines left by earlier tests, since the queue is shared by the whole program; the
    // caller's next drainLog then sees this load alone.
    drainLog();
    return df::DfParams::from_bytes(makeArchive(entries));
}

// Returns only the outermost message, without the causes beneath it. Exceptions of other types
// pass through and fail the test.
std::string loadError(const std::vector<uint8_t>& bytes) {
    try {
        df::DfParams::from_bytes(bytes);
    } catch (const df::Error& e) {
        return e.what();
    }
    return "no error";
}

// Parsing and reading are both inside the try, so a syntax error and a rejected value come back
// the same way.
std::string configError(const std::string& text) {
    try {
        df::ModelConfig::read(df::IniConfig::parse(text));
    } catch (const df::Error& e) {
        return e.what();
    }
    return "no error";
}

// An uncompressed tar of the known entries.
std::vector<uint8_t> plainTar() {
    std::vector<uint8_t> buffer(1 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    // No compression filter is added, so the bytes are a valid tar without the gzip layer.
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "enc.onnx");
    archive_entry_set_filetype(entry, AE_IFREG);
    // The tar header records the size, so it has to be set before the header is written and must
    // match the three bytes that follow.
    archive_entry_set_size(entry, 3);
    archive_write_header(a, entry);
    archive_write_data(a, "abc", 3);
    archive_entry_free(entry);
    // Closing writes the end of the archive and brings the used count up to date, so the buffer
    // may be cut to size only afterwards.
    archive_write_close(a);
    archive_write_free(a);
    buffer.resize(used);
    return buffer;
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test comes first because the subtraction is unsigned and would wrap for a tail
    // longer than the text.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(SpeechModelArchive, EntriesInAFolderLoadLikeEntriesAtTheRoot) {
    const std::string config = ConfigText().str();
    std::vector<ArchiveEntry> root = {
        {"enc.onnx", "ENC"}, {"erb_dec.onnx", "ERB"}, {"df_dec.onnx", "DF"}, {"config.ini", config}};
    // The folder has an entry of its own ahead of the files. It matches no known name, so it
    // accounts for the single warning expected below.
    std::vector<ArchiveEntry> foldered = {{"model/", "", true}};
    for (auto e : root) foldered.push_back({"model/" + e.path, e.content});

    const df::DfParams a = load(root);
    EXPECT_TRUE(drainLog().empty());
    const df::DfParams b = load(foldered);
    const auto lines = drainLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], "| WARN | Found non-matching item in model tar file: \"model/\""))
        << lines[0];
    EXPECT_TRUE(lines[0].starts_with("df::runtime:")) << lines[0];

    // Both layouts must give the same contents, which shows that the folder part of a path is
    // ignored when names are matched.
    for (const df::DfParams* p : {&a, &b}) {
        EXPECT_EQ(bytesText(p->enc), "ENC");
        EXPECT_EQ(bytesText(p->erb_dec), "ERB");
        EXPECT_EQ(bytesText(p->df_dec), "DF");
        EXPECT_EQ(p->config.get("df", "hop_size"), "480");
    }
}

// The last path component must match in full and in case, so four of the six entries are only
// logged. The two called enc.onnx in different folders both match, and their contents are joined
// in archive order.
TEST(SpeechModelArchive, OnlyExactFileNamesMatchAndRepeatedNetworksAppend) {
    const df::DfParams p = load({{"xenc.onnx", "X"},
                                 {"enc.onnx.bak", "B"},
                                 {"README", "read me"},
                                 {"a/enc.onnx", "first"},
                                 {"b/enc.onnx", "+second"},
                                 {"Enc.onnx", "case"}});
    EXPECT_EQ(bytesText(p.enc), "first+second");
    const auto lines = drainLog();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(endsWith(lines[0], "\"xenc.onnx\""));
    EXPECT_TRUE(endsWith(lines[1], "\"enc.onnx.bak\""));
    EXPECT_TRUE(endsWith(lines[2], "| WARN | Found non-matching item in model tar file: \"README\""));
    EXPECT_TRUE(endsWith(lines[3], "\"Enc.onnx\""));
}

TEST(SpeechModelArchive, VersionTextIsLoggedWhole) {
    auto entries = dummyModelEntries(ConfigText().str());
    entries.push_back({"version.txt", "DeepFilterNet3_onnx\n"});
    load(entries);
    const auto lines = drainLog();
    ASSERT_EQ(lines.size(), 1u);
    // The newline at the end of version.txt is kept, so it shows up at the end of the logged line.
    EXPECT_TRUE(endsWith(lines[0], "| INFO | Loading model with id: DeepFilterNet3_onnx\n")) << lines[0];
}

// Loading succeeds without a config.ini; the fault surfaces only when the empty configuration is
// read, at the first section it needs.
TEST(SpeechModelArchive, MissingConfigLeavesAnEmptyConfigurationThatIsRejected) {
    const df::DfParams p = load({{"enc.onnx", "E"}, {"erb_dec.onnx", "E"}, {"df_dec.onnx", "D"}});
    EXPECT_TRUE(p.config.empty());
    EXPECT_EQ(configError(""), "Missing section \"deepfilternet\" in the model configuration");
}

TEST(SpeechModelArchive, BrokenArchivesGiveErrors) {
    const auto good = makeArchive(dummyModelEntries(ConfigText().str()));
    std::vector<uint8_t> notGzip(good.size(), 'x');
    // 2 MiB, twice the 1048576 bytes allowed for a configuration entry.
    const std::string bigConfig(2 << 20, '#');

    // The plain tar is well formed, so only its lack of compression can be the cause of its error.
    // The version text with a NUL has an explicit length of 4, without which the literal would end
    // at "v1" and be accepted as ordinary text.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"not an archive", notGzip, "Could not extract models from tar file."},
        {"plain tar", plainTar(), "Could not extract models from tar file."},
        {"empty", {}, "Could not extract models from tar file."},
        {"bad ini", makeArchive({{"config.ini", "[df\nhop_size = 480\n"}}),
         "Could not load config from tar file."},
        {"config too large", makeArchive({{"config.ini", bigConfig}}),
         "entry \"config.ini\" is larger than 1048576 bytes"},
        {"version not utf-8", makeArchive({{"version.txt", "\xff\xfe"}}), "Could not read version.txt"},
        {"version with NUL", makeArchive({{"version.txt", std::string("v1\0x", 4)}}),
         "Could not read version.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.bytes), c.message) << c.name;
}

TEST(SpeechModelArchive, ATruncatedArchiveIsAnError) {
    std::mt19937 rng(5);
    // Random bytes barely compress, and the second copy lies 256 KiB after the first, beyond the
    // 32 KiB that gzip can refer back to. The archive therefore stays near 512 KiB, and keeping
    // three quarters cuts it about halfway through the second network.
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    auto bytes =
        makeArchive({{"enc.onnx", noise}, {"erb_dec.onnx", noise}, {"config.ini", ConfigText().str()}});
    bytes.resize(bytes.size() * 3 / 4);
    try {
        df::DfParams::from_bytes(bytes);
        FAIL() << "no error";
    } catch (const df::Error& e) {
        // Looks in the full description, which is searched for the word and not compared whole
        // because the rest of the text is not what this test is about.
        EXPECT_NE(e.describe().find("truncated"), std::string::npos) << e.describe();
    }
}

TEST(SpeechModelArchive, AMissingFileIsAnError) {
    try {
        df::DfParams::from_file("/nonexistent/orvane/model.tar.gz");
        FAIL() << "no error";
    } catch (const df::Error& e) {
        EXPECT_STREQ(e.what(), "Could not open model tar file.");
        // The system's reason is kept as a separate cause, so what() stays a fixed text whatever
        // made the open fail.
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_EQ(e.causes()[0], "No such file or directory");
    }
}

// Covers the path through the file system, with the entries in a folder as well.
TEST(SpeechModelArchive, AFileOnDiskLoadsLikeBytes) {
    const auto path =
        writeTempFile("model.tar.gz", makeArchive(dummyModelEntries(ConfigText().str(), "DeepFilterNet3/")));
    const df::DfParams p = df::DfParams::from_file(path);
    EXPECT_EQ(bytesText(p.df_dec), kDummyOnnx);
    EXPECT_EQ(p.config.get("train", "model"), "deepfilternet3");
}

TEST(SpeechModelConfig, ModelTypes) {
    EXPECT_EQ(configError(ConfigText().set("train", "model", "deepfilternet2").str()),
              "DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models.");
    // The type is compared with case, so only the lower-case deepfilternet3 is accepted.
    EXPECT_EQ(configError(ConfigText().set("train", "model", "DeepFilterNet3").str()),
              "Unsupported model type DeepFilterNet3");
    // Once its model key is erased, "train" is reported as a missing section and not as a missing
    // key.
    EXPECT_EQ(configError(ConfigText().erase("train", "model").str()),
              "Missing section \"train\" in the model configuration");
    EXPECT_EQ(configError(ConfigText().str()), "no error");
}

TEST(SpeechModelConfig, SectionFallbacks) {
    const auto read = [](const ConfigText& c) {
        return df::ModelConfig::read(df::IniConfig::parse(c.str()));
    };
    ConfigText onlyNet;
    // With both keys gone from "df", the values must come from "deepfilternet": 6 and 3.
    onlyNet.erase("df", "df_order").erase("df", "df_lookahead");
    onlyNet.set("deepfilternet", "df_order", "6").set("deepfilternet", "df_lookahead", "3");
    const auto a = read(onlyNet);
    EXPECT_EQ(a.df_order, 6u);
    EXPECT_EQ(a.df_lookahead, 3u);
    EXPECT_EQ(a.lookahead(), 3u);

    ConfigText both;
    // Both sections now hold the keys, and the "df" values 5 and 2 win over 7 and 4.
    both.set("deepfilternet", "df_order", "7").set("deepfilternet", "df_lookahead", "4");
    const auto b = read(both);
    EXPECT_EQ(b.df_order, 5u);
    EXPECT_EQ(b.df_lookahead, 2u);

    const auto tau = read(ConfigText());
    EXPECT_FLOAT_EQ(tau.norm_alpha, 0.99f);
    // A given norm_alpha is used directly and norm_tau is not even parsed, or "nonsense" would be
    // rejected. Without it the value is derived from norm_tau, as in the line before.
    const auto alpha = read(ConfigText().set("df", "norm_alpha", "0.95").set("df", "norm_tau", "nonsense"));
    EXPECT_FLOAT_EQ(alpha.norm_alpha, 0.95f);

    ConfigText lookaheads;
    // The two look-aheads are not added up: 1 and 3 give 3, not 4.
    lookaheads.set("deepfilternet", "conv_lookahead", "1").set("df", "df_lookahead", "3");
    EXPECT_EQ(read(lookaheads).lookahead(), 3u);
    // A leading plus sign is accepted in a whole number, unlike the minus sign rejected in the
    // next test.
    EXPECT_EQ(read(ConfigText().set("df", "hop_size", "+480")).hop_size, 480u);
}

// Text that is no number fails in parsing; a number that breaks a rule fails later with its own
// message. The base fft_size is 960, so a hop of 481 needs 962 and is too large, and 482 bands
// exceed 960 / 2 + 1 = 481.
TEST(SpeechModelConfig, MissingOrBadValuesAreRejected) {
    // Some values aim at one check alone. 4000000 is 2^8 x 5^6, so only the size limit can refuse
    // it, while 1922 is 2 x 31 x 31 and fails on its factors. The hop size of 2^63 would wrap to 0
    // if doubled in 64 bits and slip past the comparison. 4294967298 is 2^32 + 2 and would look
    // like a valid 2 if cut to 32 bits.
    struct Case {
        ConfigText config;
        // Compared whole, so when a configuration breaks several rules the order of the checks
        // decides which message is expected.
        std::string message;
    } cases[] = {
        {ConfigText().erase("df", "norm_tau"),
         "Missing key \"norm_tau\" in section \"df\" of the model configuration"},
        {ConfigText().erase("df", "df_order"),
         "Missing key \"df_order\" in sections \"df\" and \"deepfilternet\" of the model configuration"},
        {ConfigText().erase("deepfilternet", "conv_ch"),
         "Missing key \"conv_ch\" in section \"deepfilternet\" of the model configuration"},
        {ConfigText().set("df", "hop_size", "48O"), "Could not parse \"hop_size\""},
        {ConfigText().set("df", "hop_size", "-480"), "Could not parse \"hop_size\""},
        {ConfigText().set("df", "hop_size", "4.8e2"), "Could not parse \"hop_size\""},
        {ConfigText().set("df", "norm_tau", "1s"), "Could not parse \"norm_tau\""},
        {ConfigText().set("df", "norm_tau", "nan"), "Could not parse \"norm_tau\""},
        {ConfigText().set("df", "hop_size", "0"),
         "Inconsistent model configuration: hop_size must be positive"},
        {ConfigText().set("df", "hop_size", "481"),
         "Inconsistent model configuration: hop_size * 2 must not exceed fft_size"},
        {ConfigText().set("df", "fft_size", "961"),
         "Inconsistent model configuration: fft_size must be even"},
        {ConfigText().set("df", "sr", "0"), "Inconsistent model configuration: sr must be positive"},
        {ConfigText().set("df", "nb_erb", "482"),
         "Inconsistent model configuration: nb_erb must lie between 1 and fft_size/2 + 1"},
        {ConfigText().set("df", "min_nb_erb_freqs", "20"),
         "Inconsistent model configuration: the ERB bands of min_nb_erb_freqs bins do not fit the spectrum"},
        {ConfigText().set("df", "nb_df", "482"),
         "Inconsistent model configuration: nb_df must lie between 1 and fft_size/2 + 1"},
        {ConfigText().set("df", "df_order", "2"),
         "Inconsistent model configuration: df_order must be greater than the look-ahead"},
        {ConfigText().set("df", "norm_tau", "0"),
         "Inconsistent model configuration: norm_tau must be positive"},
        {ConfigText().set("df", "norm_alpha", "1.5"),
         "Inconsistent model configuration: norm_alpha must lie in [0, 1)"},
        {ConfigText().set("df", "fft_size", "4000000"),
         "Inconsistent model configuration: fft_size = 4000000 exceeds 8192"},
        {ConfigText().set("df", "fft_size", "1922"),
         "Inconsistent model configuration: fft_size must be a product of 2, 3 and 5"},
        {ConfigText().set("df", "hop_size", "9223372036854775808"),
         "Inconsistent model configuration: hop_size * 2 must not exceed fft_size"},
        {ConfigText().set("df", "min_nb_erb_freqs", "4294967298"),
         "Inconsistent model configuration: min_nb_erb_freqs must lie between 1 and fft_size/2 + 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(configError(c.config.str()), c.message) << c.config.str();
}
