// CSNetData: the payload the next SocketManager::SendLuaMessage sends; scripts fill it with their encoded
// request bytes. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cs
{

class CSNetData
{
public:
    // The bytes held now (empty until scripts set them; a send then carries an empty payload).
    static const std::vector<std::uint8_t>& GetData() { return ms_data; }
    static void SetData(std::vector<std::uint8_t> a_data) { ms_data = std::move(a_data); }
    static void SetData(std::span<const std::uint8_t> a_data)
    {
        ms_data.assign(a_data.begin(), a_data.end());
    }

private:
    static inline std::vector<std::uint8_t> ms_data;
};

} // namespace cs
