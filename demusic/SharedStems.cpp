#include "demusic/SharedStems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <tuple>

namespace orvane::sharedstems {

namespace {

using Key = std::tuple<std::string, std::uint64_t, std::int64_t>;

struct Table {
    std::mutex mutex;
    std::map<Key, std::weak_ptr<const StemData>> stems;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: workers may still load at process exit
    return *t;
}

// Closes a descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Key keyOf(const std::string& path, const struct stat& st) {
    return Key{path, static_cast<std::uint64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Shares `data` under `key`, or returns what is already shared there.
std::shared_ptr<const StemData> publish(Table& t, const Key& key, std::shared_ptr<const StemData> data) {
    std::lock_guard<std::mutex> lock(t.mutex);
    std::weak_ptr<const StemData>& slot = t.stems[key];
    if (auto other = slot.lock()) return other;  // another instance read it at the same time
    slot = data;
    // Drop the entries of stems that are gone, so the table stays as small as what is alive.
    for (auto it = t.stems.begin(); it != t.stems.end();)
        it = it->second.expired() ? t.stems.erase(it) : std::next(it);
    return data;
}

}  // namespace

std::shared_ptr<const StemData> adopt(const std::string& path, std::shared_ptr<const StemData> data) {
    struct stat st {};
    if (!data || ::stat(path.c_str(), &st) != 0) return data;
    return publish(table(), keyOf(path, st), std::move(data));
}

std::shared_ptr<const StemData> load(const std::string& path, const std::atomic<bool>* stop) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const Key key = keyOf(path, st);
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.stems.find(key);
        if (it != t.stems.end()) {
            if (auto shared = it->second.lock()) return shared;
            t.stems.erase(it);
        }
    }
    // Read outside the lock: other instances keep loading their own stems meanwhile.
    std::shared_ptr<const StemData> data = stemfile::read(file.fd, stop);
    if (!data) return nullptr;
    return publish(t, key, std::move(data));
}

int alive() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    int n = 0;
    for (const auto& [key, weak] : t.stems) n += weak.expired() ? 0 : 1;
    return n;
}

}  // namespace orvane::sharedstems
