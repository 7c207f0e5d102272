// Fuzz target for frame reassembly: the input after its first two bytes is a byte stream fed in chunks of
// random sizes (seeded by the first two bytes). Re-encoding the frames emitted must give back exactly the
// bytes consumed, and whatever was not emitted must be what the reassembler holds.
#include "net/frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

class EncodeSink final : public cs::IFrameSink
{
public:
    cs::SocketMessage* AcquireMessage() override { return m_pool.Get(); }
    void OnFrame(cs::SocketMessage* a_msg) override
    {
        std::uint8_t head[cs::frame::kHeaderSize];
        cs::frame::WriteHeader(head, a_msg->cmd, a_msg->data.GetDataCount());
        m_encoded.append(reinterpret_cast<const char*>(head), sizeof head);
        m_encoded.append(reinterpret_cast<const char*>(a_msg->data.GetData()),
                         static_cast<size_t>(a_msg->data.GetDataCount()));
        m_pool.Release(a_msg);
    }
    void DiscardMessage(cs::SocketMessage* a_msg) override { m_pool.Release(a_msg); }

    cs::SocketMessagePool m_pool;
    std::string m_encoded;
};

void Check(bool a_b, const char* a_what)
{
    if (!a_b)
    {
        std::fprintf(stderr, "reassembly_fuzz: %s\n", a_what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size < 2)
        return 0;
    std::uint32_t seed = (a_data[0] | (a_data[1] << 8)) * 2654435761u + 1;
    const std::uint8_t* stream = a_data + 2;
    const size_t size = a_size - 2;
    // A limit small enough for refusals to happen, from the seed.
    const int limit = (seed & 1) ? cs::frame::kMaxPayload : static_cast<int>(seed >> 20);

    cs::FrameReassembler r(limit);
    EncodeSink sink;
    size_t fed = 0;
    bool refused = false;
    while (fed < size && !refused)
    {
        seed = seed * 1103515245u + 12345u;
        const size_t chunk = 1 + ((seed >> 16) % ((seed & 0x100) ? 1024u : 7u));
        const size_t n = chunk < size - fed ? chunk : size - fed;
        refused = r.Feed({stream + fed, n}, sink) == cs::EFeedResult::TooLarge;
        fed += n;
    }
    const std::string& enc = sink.m_encoded;
    Check(enc.size() <= size &&
              enc.compare(0, enc.size(), reinterpret_cast<const char*>(stream), enc.size()) == 0,
          "re-encoded frames differ from the bytes consumed");
    if (refused)
    {
        const std::uint8_t* head = stream + enc.size();
        Check(enc.size() + cs::frame::kHeaderSize <= size && cs::frame::ReadLength(head) > limit,
              "a frame was refused within the limit");
        Check(r.GetCachedCount() == 0, "a refusal left bytes cached");
    }
    else
        Check(enc.size() + static_cast<size_t>(r.GetCachedCount()) == size, "bytes were lost or invented");
    r.Reset(sink);
    Check(sink.m_pool.CountActive() == 0, "a message was not given back");
    return 0;
}
