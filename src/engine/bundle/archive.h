// Bundle files as zip archives: a bounded, checked reader and a deterministic writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace engine::bundle
{

// Limits on what a bundle file may hold; anything beyond them makes the bundle malformed.
inline constexpr size_t kMaxEntries = 65536;
inline constexpr uint64_t kMaxEntryBytes = 256ull << 20;
// Bundle files up to this size are read into memory whole at open (no file access per asset afterwards, and
// a file replaced on disk later does not disturb the open bundle); larger ones are read from the file.
inline constexpr uint64_t kMaxInMemoryBundleBytes = 64ull << 20;

// A read-only view of one bundle file. Every entry name was checked at open: relative, no "..", no
// backslash, unique ignoring case. Read may be called from any thread (reads are serialised inside).
class ArchiveReader
{
public:
    // Opens a file, or a copy of bytes held in memory. Null, with a_err set, on a missing, unreadable or
    // malformed archive.
    static std::shared_ptr<ArchiveReader> OpenFile(const std::filesystem::path& a_path, std::string& a_err);
    static std::shared_ptr<ArchiveReader> OpenMemory(std::string a_bytes, std::string& a_err);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Entry names as stored, in archive order (directory entries left out).
    const std::vector<std::string>& GetNames() const { return m_arrNames; }
    // The stored name of an entry matched ignoring ASCII case; empty when there is none.
    std::string FindName(std::string_view a_strName) const;
    // Reads one entry whole (matched ignoring case). False, with a_err set, on a missing entry, an entry past
    // kMaxEntryBytes, or a damaged one (bad compressed data or checksum).
    bool Read(std::string_view a_strName, std::string& a_out, std::string& a_err);

private:
    ArchiveReader() = default;
    static std::shared_ptr<ArchiveReader> _Open(std::shared_ptr<ArchiveReader> a_reader, void* a_source,
                                                std::string& a_err);

    std::mutex m_mutex;
    zip_t* m_zip = nullptr;
    std::string m_memory; // the bytes of an in-memory archive; libzip reads them in place
    std::vector<std::string> m_arrNames;
    struct Slot
    {
        uint64_t nEntry; // index in the archive
        size_t nName;    // index in m_arrNames
    };
    std::map<std::string, Slot, std::less<>> m_dictIndex; // lower-cased name -> entry
};

// Builds a zip archive in memory. Entries carry a fixed time stamp, so the same entries give the same bytes.
class ArchiveWriter
{
public:
    // Adds one entry; a_bCompress false stores it as is (pictures are compressed already).
    void Add(std::string a_strName, std::string a_bytes, bool a_bCompress = true);
    // The archive bytes. False, with a_err set, when libzip refuses an entry.
    bool Finish(std::string& a_out, std::string& a_err);

private:
    struct Entry
    {
        std::string strName;
        std::string bytes;
        bool bCompress = true;
    };
    std::vector<Entry> m_entries;
};

} // namespace engine::bundle
