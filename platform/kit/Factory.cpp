/*
 * Exports the entry points a VST3 host looks up in the module and gives it a factory for one
 * class. GetPluginFactory creates the factory on first use and hands out references to the same
 * object until the last release deletes it. The class-info calls fill the host's structs from
 * PluginClassDescription, and createInstance builds the plug-in with MakePlug. A context passed to
 * setHostContext is kept with a reference, and FactoryHostContext passes it on. gFactoryMutex
 * guards both the factory pointer and that context.
 */
#include "platform/kit/Factory.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/kit/IPlugVST3.h"
#include "platform/kit/Utf16.h"
#include "platform/vst3/Factory.h"

namespace kit {

using namespace vst3;

namespace {

std::mutex gConstructionMutex;  // constructions of several instances never overlap
std::mutex gFactoryMutex;
FUnknown* gHostContext = nullptr;

// Fills a fixed-size field and terminates it: a 64-byte field keeps at most 63 characters, and a
// null source gives an empty string. capacity must be at least 1, or capacity - 1 wraps around.
void copyText(char* dst, size_t capacity, const char* src) {
    std::strncpy(dst, src ? src : "", capacity - 1);
    dst[capacity - 1] = 0;
}

// The fields every class-info layout shares.
template <typename Info>
void fillCommon(Info* info, const ClassDescription& d) {
    // Zeroed first, so fields that are not filled afterwards reach the host as zeros, not as
    // leftovers.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, d.cid, 16);
    info->cardinality = d.cardinality;
    copyText(info->category, sizeof info->category, d.category);
}

class PluginFactory final : public IPluginFactory3 {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid) ||
            IPluginFactory2::iid.matches(iid) || IPluginFactory3::iid.matches(iid)) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++mRefs; }
    uint32 release() override;

    tresult getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        const ClassDescription& d = PluginClassDescription();
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, sizeof info->vendor, d.vendor);
        copyText(info->url, sizeof info->url, d.url);
        copyText(info->email, sizeof info->email, d.email);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 countClasses() override { return 1; }
    tresult getClassInfo(int32 index, PClassInfo* info) override {
        if (!info || index != 0) return kInvalidArgument;
        const ClassDescription& d = PluginClassDescription();
        fillCommon(info, d);
        copyText(info->name, sizeof info->name, d.name);
        return kResultOk;
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override {
        if (!info || index != 0) return kInvalidArgument;
        const ClassDescription& d = PluginClassDescription();
        fillCommon(info, d);
        copyText(info->name, sizeof info->name, d.name);
        info->classFlags = d.classFlags;
        copyText(info->subCategories, sizeof info->subCategories, d.subCategories);
        copyText(info->vendor, sizeof info->vendor, d.vendor);
        copyText(info->version, sizeof info->version, d.version);
        copyText(info->sdkVersion, sizeof info->sdkVersion, d.sdkVersion);
        return kResultOk;
    }
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (!info || index != 0) return kInvalidArgument;
        const ClassDescription& d = PluginClassDescription();
        fillCommon(info, d);
        // In the wide layout these texts are UTF-16, while category and subCategories stay 8-bit.
        CopyToUtf16(d.name, info->name, 64);
        info->classFlags = d.classFlags;
        copyText(info->subCategories, sizeof info->subCategories, d.subCategories);
        CopyToUtf16(d.vendor, info->vendor, 64);
        CopyToUtf16(d.version, info->version, 64);
        CopyToUtf16(d.sdkVersion, info->sdkVersion, 64);
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        // The class id is 16 raw bytes, not text: a zero byte may occur inside it, so it is
        // compared with memcmp.
        if (!cid || !iid || std::memcmp(cid, PluginClassDescription().cid, 16) != 0) return kNoInterface;
        IPlugVST3* plug = nullptr;
        try {
            std::lock_guard<std::mutex> lock(gConstructionMutex);
            plug = MakePlug(InstanceInfo{});
        } catch (...) {
            return kOutOfMemory;  // no exception reaches the host (e.g. no thread could start)
        }
        if (!plug) return kOutOfMemory;
        const tresult r = plug->queryInterface(iid, obj);
        plug->release();  // the caller holds the only reference now (or none on failure)
        return r == kResultOk ? kResultOk : kNoInterface;
    }
    tresult setHostContext(FUnknown* context) override {
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        // The new context is referenced before the old one is released, so passing the same object
        // again cannot drop its count to zero. Null just clears the stored context.
        if (context) context->addRef();
        if (gHostContext) gHostContext->release();
        gHostContext = context;
        return kResultOk;
    }

private:
    std::atomic<uint32> mRefs{1};
};

PluginFactory* gFactory = nullptr;

uint32 PluginFactory::release() {
    // The count reaches zero and gFactory is cleared under the lock GetPluginFactory takes, so
    // that call cannot pick up a factory being deleted. The mutex is a global and outlives the
    // deleted object.
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    const uint32 n = --mRefs;
    if (n == 0) {
        if (gHostContext) {
            gHostContext->release();
            gHostContext = nullptr;
        }
        gFactory = nullptr;
        delete this;
    }
    return n;
}

std::atomic<int> gModuleEntries{0};

}  // namespace

// Returns the context with a reference added under the lock, so a concurrent setHostContext cannot
// free it in between. The caller must release it; null means no context is set.
FUnknown* FactoryHostContext() {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    if (gHostContext) gHostContext->addRef();
    return gHostContext;
}

}  // namespace kit

extern "C" {

__attribute__((visibility("default"))) vst3::IPluginFactory* GetPluginFactory() {
    std::lock_guard<std::mutex> lock(kit::gFactoryMutex);
    if (kit::gFactory) {
        kit::gFactory->addRef();
    } else {
        // A new factory starts with one reference, which goes to this caller, so only the other
        // branch adds one.
        kit::gFactory = new kit::PluginFactory();
    }
    return kit::gFactory;
}

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    ++kit::gModuleEntries;
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() {
    if (kit::gModuleEntries > 0) --kit::gModuleEntries;
    return true;
}

}  // extern "C"
