// Two stores saving the same file at once, as two plug-in instances do: a reader only ever sees
// one writer's whole file.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/FavoritesStore.h"
#include "tests/services/TestFiles.h"

using orvane::FavoritesStore;

TEST(FavoritesConcurrency, TwoWritersNeverTearTheFile) {
    testfiles::TempFolder dir;
    const std::string path = dir / "favorites.json";
    FavoritesStore first(path), second(path);
    // Ids and names differ between the two stores, so their saved texts can be told apart.
    for (int i = 0; i < 40; ++i) {
        first.entries.push_back({"a" + std::to_string(i), "First " + std::to_string(i), {}});
        second.entries.push_back({"b" + std::to_string(i), "Second " + std::to_string(i), {}});
    }
    // Each store saves once alone to give the reference texts. This also leaves a whole file in
    // place before the reader starts.
    ASSERT_TRUE(first.save());
    const std::string firstText = testfiles::read(path);
    ASSERT_TRUE(second.save());
    const std::string secondText = testfiles::read(path);

    constexpr int kSaves = 150;
    std::atomic<int> running{2};
    std::atomic<bool> allSaved{true};
    auto writer = [&](const FavoritesStore& store) {
        for (int i = 0; i < kSaves; ++i)
            if (!store.save()) allSaved = false;
        // Lowered only after the last save, so the reader keeps going until both writers have
        // finished.
        --running;
    };
    std::thread a(writer, std::cref(first)), b(writer, std::cref(second));
    int reads = 0, torn = 0;
    while (running.load() > 0) {
        const std::string text = testfiles::read(path);
        // A read must equal one of the two texts in full. A missing file reads as empty text and
        // so counts as torn too.
        torn += text != firstText && text != secondText;
        ++reads;
    }
    // Both threads are joined before the checks, as they use the stores and flags on this stack.
    a.join();
    b.join();
    EXPECT_TRUE(allSaved);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary file is left";
}
