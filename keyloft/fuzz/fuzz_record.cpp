// Fuzzes the decoder of the stored record text, which any program of the user can
// write. A decoded record must be valid and survive a round trip through to_json.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <keyloft/record.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = keyloft::decode_record(text);
    if (!record)
        return 0;
    if (!record->is_valid())
        std::abort();
    std::string json = record->to_json();
    if (json.size() != 53 + record->user_id.size() + record->refresh_token.size() +
                           std::to_string(record->updated_at).size())
        std::abort();
    auto again = keyloft::decode_record(json);
    if (!again || !(*again == *record))
        std::abort();
    return 0;
}
