// CSPacket: checked encoding and decoding of Protocol Buffers messages.
#include "net/cs_packet.h"

#include "core/logger.h"
#include "net/net_texts.h"

#include <google/protobuf/message_lite.h>

namespace cs
{

// Turns Protocol Buffers messages into byte strings and back, answering bad input with an empty
// result. Serialize checks the pointer, then the required fields, and only then encodes. _Parse
// checks the source and the range before decoding into the message Deserialize has just created;
// when it returns false, Deserialize drops that message, so a partly filled one doesn't reach the
// caller.
std::optional<std::string> CSPacket::Serialize(const google::protobuf::MessageLite* a_msg)
{
    if (!a_msg)
        return std::nullopt;
    if (!a_msg->IsInitialized())
    {
        Logger::Error(net_texts::kPacketNotInitialised, a_msg->GetTypeName(),
                      a_msg->InitializationErrorString());
        return std::nullopt;
    }
    std::string out;
    if (!a_msg->SerializeToString(&out))
    {
        Logger::Error(net_texts::kPacketEncodeFailed, a_msg->GetTypeName());
        return std::nullopt;
    }
    return out;
}

bool CSPacket::_Parse(google::protobuf::MessageLite& a_msg, std::span<const std::uint8_t> a_bytes,
                      int a_nStart, int a_nLength)
{
    if (!a_bytes.data() && a_bytes.empty())
        return false;
    // Summed in 64 bits, because a start and length near INT_MAX would overflow an int; start 4
    // with length 6 needs at least 10 bytes.
    const long long end = static_cast<long long>(a_nStart) + a_nLength;
    if (a_nStart < 0 || a_nLength < 0 || end > static_cast<long long>(a_bytes.size()))
    {
        Logger::Error(net_texts::kPacketBadRange, a_nStart, a_nLength, a_bytes.size(), a_msg.GetTypeName());
        return false;
    }
    if (!a_msg.ParseFromArray(a_bytes.data() + a_nStart, a_nLength))
    {
        Logger::Error(net_texts::kPacketMalformed, a_nLength, a_msg.GetTypeName());
        return false;
    }
    return true;
}

} // namespace cs
