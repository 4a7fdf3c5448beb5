// The bridges' call reader against the general JSON parser: the same verdict
// and the same value for every text, except that nesting deeper than the
// reader's limit is refused.
#include <algorithm>
#include <string>

#include "app/call_reader.h"
#include "fuzz_input.h"

namespace {

using Json = nlohmann::json;

int depth_of(const Json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const Json& element : value) deepest = std::max(deepest, depth_of(element));
    return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(qh::fuzz::bytes(data, size));
    Json expected = Json::parse(text, nullptr, false);
    Json got = qh::read_call(text.data(), text.size());
    if (got.is_discarded()) {
        if (!expected.is_discarded() && depth_of(expected) <= qh::kMaxCallDepth) qh::fuzz::fail("a call was refused");
        return 0;
    }
    if (expected.is_discarded()) qh::fuzz::fail("a text that is not JSON was read");
    if (got != expected || got.dump() != expected.dump()) qh::fuzz::fail("a call read differently");
    return 0;
}
