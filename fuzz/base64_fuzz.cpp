// Fuzz target: Base64 decoding of arbitrary text must agree with encoding both ways.
#include "engine/codec/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string_view input(reinterpret_cast<const char*>(a_data), a_size);
    if (const auto decoded = engine::codec::Base64Decode(input))
        if (engine::codec::Base64Encode(*decoded) != input)
            std::abort(); // an accepted text is the one encoding of its bytes
    const auto back = engine::codec::Base64Decode(engine::codec::Base64Encode(input));
    if (!back || *back != input)
        std::abort();
    (void)engine::codec::FormUrlEncode(input);
    return 0;
}
