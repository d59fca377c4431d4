// The favourites store against real files in a temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "services/FavoritesStore.h"
#include "tests/services/TestFiles.h"

using nlohmann::json;
using orvane::FavoritesStore;
using orvane::FavoriteValues;
using testfiles::TempFolder;

namespace {

using orvane::favoriteSlot;
using orvane::kSettingSwitches;
using orvane::kSettingValues;
using orvane::Param;

// Taken from the parameter tables, so the full-size favorites below grow with them.
constexpr int kSliders = static_cast<int>(kSettingValues.size());
constexpr int kButtons = static_cast<int>(kSettingSwitches.size());

// A parameter's place among the file's "sliders".
std::size_t sliderOf(Param p) {
    // The position in kSettingValues is also the index in the JSON array. A parameter that is not
    // in the table gives the table's size, which is no valid index.
    for (std::size_t k = 0; k < kSettingValues.size(); ++k)
        if (kSettingValues[k] == p) return k;
    return kSettingValues.size();
}

// Builds one entry that loads as it stands: each slider at its parameter's default, the buttons
// alternating from true. The slider count must not exceed kSliders, because each one is looked up
// in the table; the button count is free. There is no "demusic" key, so tests that need one add
// it.
json favorite(const std::string& name, int sliders = kSliders, int buttons = kButtons) {
    json s = json::array(), b = json::array();
    for (int i = 0; i < sliders; ++i)
        s.push_back(orvane::spec(kSettingValues[static_cast<std::size_t>(i)]).defaultValue);
    for (int i = 0; i < buttons; ++i) b.push_back(i % 2 == 0);
    return {{"id", "id-" + name},
            {"name", name},
            {"settings", {{"version", 1}, {"sliders", s}, {"buttons", b}, {"assistantProfile", 0}}}};
}

// The version is a JSON value rather than an int, so that a case can also pass text such as "1".
std::string file(const std::vector<json>& favorites, const json& version = 1) {
    return json{{"version", version}, {"favorites", json(favorites)}}.dump();
}

// Sends the text through a real file and a fresh store, and returns the surviving names in file
// order. An empty result means that nothing was accepted.
std::vector<std::string> namesLoaded(const std::string& text) {
    TempFolder dir;
    testfiles::write(dir / "favorites.json", text);
    FavoritesStore store(dir / "favorites.json");
    store.load();
    std::vector<std::string> names;
    for (const auto& e : store.entries) names.push_back(e.name);
    return names;
}

// Only Boost differs from the defaults, which is enough to tell one saved set from another.
FavoriteValues valuesWith(double first) {
    FavoriteValues v = orvane::favorites::defaultValues();
    v[favoriteSlot(Param::Boost)] = first;
    return v;
}

}  // namespace

// Covers three outcomes: the whole file is refused, a single entry is dropped and reading goes on,
// or reading ends at an entry and keeps those before it.
TEST(Favorites, LoadsByTheReadingRules) {
    // Takes the entry by value, so the shared samples stay unchanged from case to case.
    auto with = [](json f, const std::function<void(json&)>& change) {
        change(f);
        return f;
    };
    // C usually follows the entry under test: if it loads, the bad entry was only skipped.
    const json a = favorite("A"), c = favorite("C");
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    };
    // A wrong count, range or value type inside the settings costs only that entry: 19 sliders in
    // B still leave C. A wrong type for the element, its id, its settings or the settings version
    // ends the reading: in {a, 7, c} only A is kept. The settings version shows the difference,
    // since the number 2 skips the entry but the text "1" stops. Names are trimmed before they are
    // compared, so "  Warm  " loads as "Warm" and the later "warm" is dropped as its duplicate.
    const std::vector<Case> cases = {
        {"valid", file({a, c}), {"A", "C"}},
        {"newer file version", file({a}, 2), {}},
        {"no file version", json{{"favorites", {a}}}.dump(), {}},
        {"version as text", file({a}, "1"), {}},
        {"list not an array", json{{"version", 1}, {"favorites", a}}.dump(), {}},
        {"malformed", file({a}).substr(0, 40), {}},
        {"top not an object", "[1]", {}},
        {"same name in other case and spaces", file({favorite("  Warm  "), favorite("warm")}), {"Warm"}},
        {"19 sliders", file({favorite("B", 19), c}), {"C"}},
        {"30 buttons", file({favorite("B", kSliders, 30), c}), {"C"}},
        {"slider above maximum",
         file({with(favorite("B"),
                    [](json& f) { f["settings"]["sliders"][sliderOf(Param::HighCutHz)] = 20001; }),
               c}),
         {"C"}},
        {"slider as text",
         file({with(favorite("B"), [](json& f) { f["settings"]["sliders"][0] = "1"; }), c}),
         {"C"}},
        {"button as number",
         file({with(favorite("B"), [](json& f) { f["settings"]["buttons"][0] = 1; }), c}),
         {"C"}},
        {"demusic 100", file({with(a, [](json& f) { f["settings"]["demusic"] = 100; })}), {"A"}},
        {"demusic 100.5", file({with(a, [](json& f) { f["settings"]["demusic"] = 100.5; }), c}), {"C"}},
        {"demusic -1", file({with(a, [](json& f) { f["settings"]["demusic"] = -1; }), c}), {"C"}},
        {"empty id", file({with(a, [](json& f) { f["id"] = ""; }), c}), {"C"}},
        {"no id", file({with(a, [](json& f) { f.erase("id"); }), c}), {"C"}},
        {"no settings", file({with(a, [](json& f) { f.erase("settings"); }), c}), {"C"}},
        {"settings version 2", file({with(a, [](json& f) { f["settings"]["version"] = 2; }), c}), {"C"}},
        {"name too long", file({with(a, [](json& f) { f["name"] = std::string(65, 'x'); }), c}), {"C"}},
        {"element not an object ends", file({a, 7, c}), {"A"}},
        {"id not text ends", file({a, with(c, [](json& f) { f["id"] = 5; }), favorite("D")}), {"A"}},
        {"settings not an object ends",
         file({a, with(c, [](json& f) { f["settings"] = 1; }), favorite("D")}),
         {"A"}},
        {"settings version as text ends",
         file({a, with(c, [](json& f) { f["settings"]["version"] = "1"; }), favorite("D")}),
         {"A"}},
    };
    for (const Case& c : cases) EXPECT_EQ(namesLoaded(c.text), c.names) << c.what;
}

TEST(Favorites, OlderFilesFillTheRestWithDefaults) {
    TempFolder dir;
    // 31 sliders and 28 buttons are an accepted older size, unlike the 19 and 30 refused above.
    json legacy = favorite("Old", 31, 28);
    legacy["settings"]["sliders"][sliderOf(Param::ClearVoice)] = 7.25;
    testfiles::write(dir / "favorites.json", file({legacy}));
    FavoritesStore store(dir / "favorites.json");
    store.load();
    ASSERT_EQ(store.entries.size(), 1u);
    const FavoriteValues& v = store.entries[0].values;
    EXPECT_EQ(v[favoriteSlot(Param::ClearVoice)], 7.25);  // read values are not rounded to the step
    // A literal here, so a change of this parameter's default shows up as a failure.
    EXPECT_EQ(v[favoriteSlot(Param::FxDecay)], 45.0);     // past the older file's sliders: the default
    for (Param p : {Param::FxOn, Param::FxReverbOn, Param::FxStereoOn, Param::FxDelayOn})
        EXPECT_EQ(v[favoriteSlot(p)], orvane::spec(p).defaultValue) << orvane::spec(p).id;
    // The file has no "demusic" key at all, and that counts as absent rather than invalid.
    EXPECT_EQ(v[favoriteSlot(Param::Demusic)], orvane::spec(Param::Demusic).defaultValue);
    // The helper writes true at even positions and false at odd ones, so button 0 reads as 1.0 and
    // button 1 as 0.0.
    EXPECT_EQ(v[favoriteSlot(Param::LevelerOn)], 1.0);  // the first two buttons as written
    EXPECT_EQ(v[favoriteSlot(Param::ShapeOn)], 0.0);
}

TEST(Favorites, KeepsTheFirstHundred) {
    TempFolder dir;
    json list = json::array();
    // Names run from F0 to F149. Keeping the first hundred makes F99 the last, while keeping the
    // latest would end at F149.
    for (int i = 0; i < 150; ++i) list.push_back(favorite("F" + std::to_string(i)));
    testfiles::write(dir / "favorites.json", file(list));
    FavoritesStore store(dir / "favorites.json");
    store.load();
    ASSERT_EQ(store.entries.size(), 100u);
    EXPECT_EQ(store.entries.back().name, "F99");
}

TEST(Favorites, SizeLimitIsTwoMebibytes) {
    const std::string body = file({favorite("A")});
    // The limit is inclusive: 2 * 1024 * 1024 = 2097152 bytes still load, and one byte more leaves
    // the store empty.
    for (const size_t size : {size_t{2097152}, size_t{2097153}}) {
        TempFolder dir;
        // Trailing white space after the JSON value is allowed: pad the file to the size.
        testfiles::write(dir / "favorites.json", body + std::string(size - body.size(), ' '));
        FavoritesStore store(dir / "favorites.json");
        store.load();
        EXPECT_EQ(store.entries.size(), size == 2097152 ? 1u : 0u) << size;
    }
}

TEST(Favorites, ReadsOnlyRegularFiles) {
    TempFolder dir;
    // A plain open of a FIFO for reading blocks until something opens it for writing. Nothing does
    // here, so a load that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "favorites.json").c_str(), 0600), 0);
    FavoritesStore store(dir / "favorites.json");
    store.load();  // must not wait for a writer
    EXPECT_TRUE(store.entries.empty());
}

TEST(Favorites, SavedFileIsExact) {
    TempFolder dir;
    // The folder "sub" does not exist yet, so the save has to create it.
    FavoritesStore store(dir / "sub/favorites.json");
    FavoriteValues v{};
    // Multiples of a quarter are exact in binary, so their decimal text is exact too and can be
    // compared as a string.
    for (int k = 0; k < kSliders; ++k) v[favoriteSlot(kSettingValues[std::size_t(k)])] = k * 0.25;
    for (int k = 0; k < kButtons; ++k)
        v[favoriteSlot(kSettingSwitches[std::size_t(k)])] = k % 3 == 0 ? 1.0 : 0.0;
    v[favoriteSlot(Param::Demusic)] = 12.5;
    // The name has two-byte characters and quotes: the former must be written as plain UTF-8, the
    // latter escaped.
    store.entries.push_back({"0123456789abcdef0123456789abcdef", "Voz ção \"1\"", v});
    ASSERT_TRUE(store.save());

    // Compared byte for byte: keys in alphabetical order, two spaces per level and no newline at
    // the end. A change in layout, even one that still loads, fails here.
    std::string expected =
        "{\n  \"favorites\": [\n    {\n      \"id\": \"0123456789abcdef0123456789abcdef\",\n"
        "      \"name\": \"Voz ção \\\"1\\\"\",\n      \"settings\": {\n        \"assistantProfile\": 0,\n"
        "        \"buttons\": [\n";
    // One value per line, with a comma after each but the last.
    for (int k = 0; k < kButtons; ++k)
        expected +=
            std::string("          ") + (k % 3 == 0 ? "true" : "false") + (k < kButtons - 1 ? ",\n" : "\n");
    expected += "        ],\n        \"demusic\": 12.5,\n        \"sliders\": [\n";
    // Whole numbers keep their ".0" because the values are doubles. The text comes from k / 4 and
    // k % 4: k = 5 gives "1.25" and k = 8 gives "2.0".
    static const char* kQuarters[] = {".0", ".25", ".5", ".75"};
    for (int k = 0; k < kSliders; ++k)
        expected +=
            "          " + std::to_string(k / 4) + kQuarters[k % 4] + (k < kSliders - 1 ? ",\n" : "\n");
    expected += "        ],\n        \"version\": 1\n      }\n    }\n  ],\n  \"version\": 1\n}";
    EXPECT_EQ(testfiles::read(dir / "sub/favorites.json"), expected);
}

TEST(Favorites, NameRules) {
    TempFolder dir;
    FavoritesStore store(dir / "favorites.json");
    // These two entries take indexes 0 and 1, and the cases below are checked against them.
    ASSERT_EQ(store.add("Warm Voice", valuesWith(1)), "");
    ASSERT_EQ(store.add("\xC3\x84rger", valuesWith(2)), "");  // "Ärger"
    // The length limit is in bytes: 32 of these two-byte characters make 64 and pass, 33 make 66
    // and are refused.
    std::string twoByte32, twoByte33;
    for (int i = 0; i < 32; ++i) twoByte32 += "\xC3\xA9";
    twoByte33 = twoByte32 + "\xC3\xA9";
    struct Case {
        std::string name;
        // Index of the entry to skip when looking for a duplicate, as a rename of that entry
        // needs; -1 skips none.
        int leaveOut;
        std::string message;
    };
    // Trimming comes before the length check, so 64 letters with blanks around them pass. Case is
    // ignored when names are compared but inner blanks count, so "Warm  Voice" with two spaces is
    // a new name. "WARM VOICE" passes only because entry 0, its own match, is left out.
    const std::vector<Case> cases = {
        {std::string(64, 'a'), -1, ""},
        {std::string(65, 'a'), -1, "Use up to 64 characters."},
        {"  " + std::string(64, 'a') + "\t\n", -1, ""},
        {twoByte32, -1, ""},
        {twoByte33, -1, "Use up to 64 characters."},
        {"   ", -1, "Enter a name."},
        {"", -1, "Enter a name."},
        {" wARM voice ", -1, "A favorite already has this name."},
        {"WARM VOICE", 0, ""},
        {"Warm  Voice", -1, ""},
        {"\xC3\xA4rger", -1, ""},  // only ASCII letters fold
    };
    for (const Case& c : cases) EXPECT_EQ(store.check(c.name, c.leaveOut), c.message) << c.name;
    // All six ASCII white-space characters go from both ends, while the two blanks inside stay.
    EXPECT_EQ(FavoritesStore::trim(" \t\v\f\r\nA  b\n"), "A  b");
}

TEST(Favorites, OperationsAndTheirMessages) {
    TempFolder dir;
    FavoritesStore store(dir / "favorites.json");
    // There is no file yet, and loading must neither fail nor create one.
    store.load();
    EXPECT_FALSE(std::filesystem::exists(dir / "favorites.json"));  // nothing written until an add
    ASSERT_EQ(store.add("  One ", valuesWith(1)), "");
    ASSERT_EQ(store.add("Two", valuesWith(2)), "");
    ASSERT_EQ(store.add("Three", valuesWith(3)), "");
    EXPECT_EQ(store.entries[0].name, "One");
    // Ids are 32 lowercase hex digits and differ from entry to entry.
    EXPECT_EQ(store.entries[0].id.size(), 32u);
    EXPECT_EQ(store.entries[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(store.entries[0].id, store.entries[1].id);

    // An entry may take its own name in another case, because it is left out of the duplicate
    // check.
    EXPECT_EQ(store.rename(2, "THREE"), "");
    EXPECT_EQ(store.rename(2, "one"), "A favorite already has this name.");
    // Three entries make 0 to 2 the valid indexes, so 3 is one past the end and -1 lies below the
    // start. Both give a message and change nothing.
    EXPECT_EQ(store.rename(3, "Four"), "Select a preset first.");
    EXPECT_EQ(store.update(3, valuesWith(9)), "Select a preset first.");
    EXPECT_EQ(store.erase(-1), "Select a preset first.");
    EXPECT_EQ(store.update(1, valuesWith(20)), "");
    // Removes "One" and moves the others down, so "Two" is at 0 and "THREE" at 1 in the checks
    // below.
    EXPECT_EQ(store.erase(0), "");

    // A second store shows what reached the disk, not just what the first holds in memory.
    FavoritesStore reread(dir / "favorites.json");
    reread.load();
    ASSERT_EQ(reread.entries.size(), 2u);
    EXPECT_EQ(reread.entries[0].name, "Two");
    EXPECT_EQ(reread.entries[0].values[favoriteSlot(Param::Boost)], 20);
    EXPECT_EQ(reread.entries[1].name, "THREE");

    // Fills the list directly, without the checks and the save that each add would bring.
    while (reread.entries.size() < 100)
        reread.entries.push_back({"x", "N" + std::to_string(reread.entries.size()), {}});
    // With the list full, a duplicate name is still reported as a duplicate: the name is checked
    // before the limit.
    EXPECT_EQ(reread.add("two", valuesWith(1)), "A favorite already has this name.");
    EXPECT_EQ(reread.add("New", valuesWith(1)), "The limit is 100 favorites.");
}

TEST(Favorites, FailedSavesChangeNothing) {
    // CI runs as root, so no permission bits: the file is a folder, or its folder is a file.
    for (const bool fileIsFolder : {true, false}) {
        TempFolder dir;
        // Either the target itself is a folder, which a file cannot replace, or its parent is a
        // regular file, so the folder it needs cannot be created.
        const std::string path = fileIsFolder ? dir / "favorites.json" : dir / "parent/favorites.json";
        FavoritesStore store(path);
        // Put in directly, since an add would fail here like the other saves.
        store.entries.push_back({"id0", "Keep", valuesWith(5)});
        if (fileIsFolder)
            std::filesystem::create_directory(path);
        else
            testfiles::write(dir / "parent", "not a folder");
        const auto before = store.entries;

        // Each operation must leave the list in memory as it was when its save fails. Otherwise
        // the store would show changes that the disk never got, and the next call here would start
        // from a different list.
        EXPECT_EQ(store.add("New", valuesWith(1)), "Could not save favorites.");
        EXPECT_EQ(store.rename(0, "Other"), "Could not rename this favorite.");
        EXPECT_EQ(store.update(0, valuesWith(2)), "Could not update this preset.");
        EXPECT_EQ(store.erase(0), "Could not delete this favorite.");
        ASSERT_EQ(store.entries.size(), before.size());
        EXPECT_EQ(store.entries[0].name, "Keep");
        EXPECT_EQ(store.entries[0].values, before[0].values);
        int files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path))
            files += e.is_regular_file();
        // The one file expected in the second case is "parent" itself.
        EXPECT_EQ(files, fileIsFolder ? 0 : 1) << "no temporary file is left";
    }
}

TEST(Favorites, FilesNotReadWholeAreBackedUpBeforeTheFirstSave) {
    const std::string valid = file({favorite("A")});
    const std::string dropped = file({favorite("A"), favorite("B", 19)});
    // The padding alone is as large as the limit, so the total exceeds it whatever the length of
    // the valid text.
    const std::string tooLarge = valid + std::string(2097152, ' ');
    const std::string newer = file({favorite("A")}, 2);
    // Only the first text loads in full. Each of the others would lose something if a save simply
    // replaced it, be it one entry or the whole file.
    for (const std::string& original : {valid, dropped, tooLarge, newer, std::string("{not json")}) {
        TempFolder dir;
        testfiles::write(dir / "favorites.json", original);
        FavoritesStore store(dir / "favorites.json");
        store.load();
        ASSERT_EQ(store.add("Fresh", valuesWith(1)), "");
        // The second add must not overwrite the backup with the file that the first one wrote.
        ASSERT_EQ(store.add("Fresher", valuesWith(1)), "");
        if (original == valid) {
            EXPECT_FALSE(std::filesystem::exists(dir / "favorites.json.bak"));
        } else {
            EXPECT_EQ(testfiles::read(dir / "favorites.json.bak"), original) << original.substr(0, 40);
        }
    }
}

TEST(Favorites, NoAbsoluteFolderDisablesSaving) {
    TempFolder dir;
    // The working folder belongs to the whole process, so it is kept here and put back at the end,
    // before the temporary folder is removed.
    const auto cwd = std::filesystem::current_path();
    // A relative path used by mistake would now create something in this folder, and the emptiness
    // check below would find it.
    std::filesystem::current_path(dir.path);
    for (const std::string& path : {std::string(), std::string("Orvane-iPlug2-POC/favorites.json")}) {
        FavoritesStore store(path);
        store.load();
        // The refused add must not leave its entry in memory either.
        EXPECT_EQ(store.add("A", valuesWith(1)), FavoritesStore::kNoFolder);
        EXPECT_TRUE(store.entries.empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    std::filesystem::current_path(cwd);
}

TEST(Favorites, DefaultFileFollowsTheDataFolder) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied before the first setenv, which may invalidate what getenv returned. After this the
    // two pointers serve only to tell whether the variables were set.
    const std::string keepData = savedData ? savedData : "", keepHome = savedHome ? savedHome : "";
    ::setenv("XDG_DATA_HOME", "/data/user", 1);
    EXPECT_EQ(FavoritesStore::defaultFile(), "/data/user/Orvane-iPlug2-POC/favorites.json");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    // A relative XDG_DATA_HOME is ignored and HOME is used instead. When neither is absolute the
    // result is empty, the path that disables saving.
    EXPECT_EQ(FavoritesStore::defaultFile(), "/home/u/.local/share/Orvane-iPlug2-POC/favorites.json");
    ::setenv("HOME", "not/absolute", 1);
    EXPECT_EQ(FavoritesStore::defaultFile(), "");
    // A variable that was not set is removed again, as an empty one would not be the same to later
    // tests.
    savedData ? ::setenv("XDG_DATA_HOME", keepData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedHome ? ::setenv("HOME", keepHome.c_str(), 1) : ::unsetenv("HOME");
}
