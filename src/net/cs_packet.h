// CSPacket: the Protocol Buffers encoding of framework messages, with every failure logged and reported as
// an empty result (never an exception, never a half-parsed message).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace google::protobuf
{
class MessageLite;
}

namespace cs
{

class CSPacket
{
public:
    // The encoding of a_msg; nullopt for a null message, and (with a logged error) for a message missing
    // required fields. Any thread.
    static std::optional<std::string> Serialize(const google::protobuf::MessageLite* a_msg);

    // Decodes a_length bytes of a_bytes from a_nStart into a new T; null for null bytes, and (with a logged
    // error) for a range outside the bytes or bytes that are not a valid T. Any thread.
    template <class T>
    static std::unique_ptr<T> Deserialize(std::span<const std::uint8_t> a_bytes, int a_nStart, int a_nLength)
    {
        auto msg = std::make_unique<T>();
        if (!_Parse(*msg, a_bytes, a_nStart, a_nLength))
            return nullptr;
        return msg;
    }

private:
    static bool _Parse(google::protobuf::MessageLite& a_msg, std::span<const std::uint8_t> a_bytes,
                       int a_nStart, int a_nLength);
};

} // namespace cs
