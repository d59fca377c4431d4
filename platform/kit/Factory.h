#pragma once
// The one class a plug-in registers with the kit's factory.

#include <cstdint>

namespace kit {

struct ClassDescription {
    unsigned char cid[16];
    const char* vendor;
    const char* url;
    const char* email;
    const char* name;
    const char* category;
    const char* subCategories;
    const char* version;
    const char* sdkVersion;
    uint32_t classFlags;
    int32_t cardinality;
};

// Defined by the plug-in.
const ClassDescription& PluginClassDescription();

}  // namespace kit
