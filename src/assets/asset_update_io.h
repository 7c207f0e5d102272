// Small helpers of the asset updater: owned file descriptors, hex text, SHA-256 state, message formatting
// and the reply-range parser. Internal to src/assets.
#pragma once

#include "core/composite_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace cs::update_io
{

// A file descriptor closed when the owner goes (a routine destroyed mid-download closes its file).
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int a_fd) : m_fd(a_fd) {}
    UniqueFd(UniqueFd&& a_o) noexcept : m_fd(std::exchange(a_o.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& a_o) noexcept
    {
        Reset(std::exchange(a_o.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }
    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void Reset(int a_fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = a_fd;
    }

private:
    int m_fd = -1;
};

template <class... A>
std::string Fmt(std::string_view a_fmt, const A&... a_args)
{
    const FormatArg args[] = {FormatArg(a_args)..., FormatArg()};
    return FormatOrRaw(a_fmt, std::span<const FormatArg>(args, sizeof...(A)));
}

inline std::string Hex(const unsigned char* a_p, size_t a_n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(a_n * 2);
    for (size_t i = 0; i < a_n; ++i)
    {
        out += kDigits[a_p[i] >> 4];
        out += kDigits[a_p[i] & 15];
    }
    return out;
}

// Decodes exactly a_n bytes of hex (either case; surrounding white space ignored). False otherwise.
inline bool Unhex(std::string_view a_text, unsigned char* a_out, size_t a_n)
{
    while (!a_text.empty() && std::strchr(" \t\r\n", a_text.front()))
        a_text.remove_prefix(1);
    while (!a_text.empty() && std::strchr(" \t\r\n", a_text.back()))
        a_text.remove_suffix(1);
    if (a_text.size() != a_n * 2)
        return false;
    size_t bin = 0;
    return sodium_hex2bin(a_out, a_n, a_text.data(), a_text.size(), nullptr, &bin, nullptr) == 0 &&
           bin == a_n;
}

inline std::string FinalHex(crypto_hash_sha256_state& a_state)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&a_state, digest);
    return Hex(digest, sizeof digest);
}

inline void HashUpdate(crypto_hash_sha256_state& a_state, std::string_view a_bytes)
{
    crypto_hash_sha256_update(&a_state, reinterpret_cast<const unsigned char*>(a_bytes.data()),
                              a_bytes.size());
}

// Writes all bytes; false with errno set on failure (a full disk).
inline bool WriteAll(int a_fd, std::string_view a_bytes)
{
    while (!a_bytes.empty())
    {
        const ssize_t n = ::write(a_fd, a_bytes.data(), a_bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        a_bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Flushes a folder's entries to disk (after a rename into it).
inline void SyncFolder(const std::filesystem::path& a_dir)
{
    UniqueFd fd(::open(a_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.Get());
}

// The first byte of a "Content-Range: bytes A-B/C" reply header, or -1 for anything else ("bytes */C").
inline long long RangeStart(std::string_view a_value)
{
    while (!a_value.empty() && a_value.front() == ' ')
        a_value.remove_prefix(1);
    if (!a_value.starts_with("bytes "))
        return -1;
    a_value.remove_prefix(6);
    long long v = 0;
    size_t i = 0;
    for (; i < a_value.size() && a_value[i] >= '0' && a_value[i] <= '9'; ++i)
    {
        if (v > (1LL << 50))
            return -1;
        v = v * 10 + (a_value[i] - '0');
    }
    if (i == 0 || i >= a_value.size() || a_value[i] != '-')
        return -1;
    return v;
}

} // namespace cs::update_io
