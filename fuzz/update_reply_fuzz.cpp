// SPDX-License-Identifier: MIT
// Any bytes as the update server's answer: read, judged and, when offered, its address checked.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/update_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    TUpdateReply reply;
    if (!ParseUpdateReply(body, reply)) return 0;
    if (body.size() > kMaxUpdateReplyBytes) std::abort();
    // An address that passes has a scheme we open and nothing a shell or a URL parser trips on.
    if (IsOpenableInfoUrl(reply.InfoUrl)) {
        for (const char c : reply.InfoUrl) {
            if (static_cast<unsigned char>(c) <= 0x20) std::abort();
        }
    }
    (void)OffersUpdate(reply, "3.39");
    (void)ParseVersionNumber(reply.Version);
    return 0;
}
