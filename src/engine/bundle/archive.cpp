// Zip archives through libzip: checked opening and entry reads, and in-memory writing.
#include "engine/bundle/archive.h"

#include "engine/bundle/names.h"
#include "engine/fs/files.h"

#include <cstdio>
#include <zip.h>
#include <zlib.h>

namespace engine::bundle
{

namespace
{
// Reads zip bundles by entry name through libzip and zlib, and builds new archives in memory. Both
// ways of opening end in _Open, which checks the entry names and fills the index before a reader
// is handed out; lookups and reads go through that index. Read copies the stored bytes under the
// reader's mutex, then decompresses and verifies them itself. Writing has two steps: entries are
// gathered first, and Finish produces the archive. Failures return null or false with a text, and
// libzip errors are released as that text is made.
std::string _ZipErrorText(zip_error_t* a_err)
{
    std::string text = zip_error_strerror(a_err);
    zip_error_fini(a_err);
    return text;
}
} // namespace

// Loads a file up to kMaxInMemoryBundleBytes whole and passes it to OpenMemory; a larger one stays
// on disk and is read through a libzip file source.
std::shared_ptr<ArchiveReader> ArchiveReader::OpenFile(const std::filesystem::path& a_path,
                                                       std::string& a_err)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(a_path, ec))
    {
        a_err = "no bundle file " + a_path.string();
        return nullptr;
    }
    // file_size runs before ec is tested. If it fails, the file takes the on-disk route below,
    // which reports its own error.
    if (std::filesystem::file_size(a_path, ec) <= kMaxInMemoryBundleBytes && !ec)
    {
        std::string bytes;
        if (!fs::ReadFile(a_path, bytes, &a_err))
            return nullptr;
        auto reader = OpenMemory(std::move(bytes), a_err);
        // OpenMemory does not know the path, so it is put in front of the message here.
        if (!reader)
            a_err = a_path.string() + ": " + a_err;
        return reader;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    // Offset 0 and length -1 cover the whole file.
    zip_source_t* src = zip_source_file_create(a_path.c_str(), 0, -1, &zerr);
    if (!src)
    {
        a_err = "cannot open " + a_path.string() + ": " + _ZipErrorText(&zerr);
        return nullptr;
    }
    zip_error_fini(&zerr);
    auto reader = _Open(std::shared_ptr<ArchiveReader>(new ArchiveReader()), src, a_err);
    if (!reader)
        a_err = a_path.string() + ": " + a_err;
    return reader;
}

std::shared_ptr<ArchiveReader> ArchiveReader::OpenMemory(std::string a_bytes, std::string& a_err)
{
    if (a_bytes.empty())
    {
        // A zero-length file is what a cut-off download or copy leaves; it is not an empty bundle.
        a_err = "malformed bundle: empty file";
        return nullptr;
    }
    auto reader = std::shared_ptr<ArchiveReader>(new ArchiveReader());
    // Moved in before the source is created, because the source keeps a pointer to these bytes and
    // moving a short string can change its address.
    reader->m_memory = std::move(a_bytes);
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 tells libzip not to free the buffer; the reader owns it and keeps it for as long as
    // the archive is open.
    zip_source_t* src = zip_source_buffer_create(reader->m_memory.data(), reader->m_memory.size(), 0, &zerr);
    if (!src)
    {
        a_err = _ZipErrorText(&zerr);
        return nullptr;
    }
    zip_error_fini(&zerr);
    return _Open(std::move(reader), src, a_err);
}

// Opens the archive over a source (taking it over) and checks every entry name.
std::shared_ptr<ArchiveReader> ArchiveReader::_Open(std::shared_ptr<ArchiveReader> a_reader, void* a_source,
                                                    std::string& a_err)
{
    auto* src = static_cast<zip_source_t*>(a_source);
    zip_error_t zerr;
    zip_error_init(&zerr);
    a_reader->m_zip = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    if (!a_reader->m_zip)
    {
        // libzip takes over the source only when opening succeeds, so a failed open leaves it to
        // be freed here.
        zip_source_free(src);
        a_err = "malformed bundle: " + _ZipErrorText(&zerr);
        return nullptr;
    }
    zip_error_fini(&zerr);
    const zip_int64_t count = zip_get_num_entries(a_reader->m_zip, 0);
    // From here on an early return needs no cleanup: dropping the reader closes the archive in its
    // destructor.
    if (count < 0 || static_cast<uint64_t>(count) > kMaxEntries)
    {
        a_err = "malformed bundle: too many entries";
        return nullptr;
    }
    for (zip_int64_t i = 0; i < count; ++i)
    {
        // Returns the name bytes as stored, without converting their character set.
        const char* raw = zip_get_name(a_reader->m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw)
        {
            a_err = "malformed bundle: unreadable entry name";
            return nullptr;
        }
        std::string_view name(raw);
        const bool bFolder = !name.empty() && name.back() == '/';
        // Folder entries end in a slash, which is cut before the path check: "ui/icons/" is tested
        // as "ui/icons".
        const std::string_view checked = bFolder ? name.substr(0, name.size() - 1) : name;
        std::string why;
        if (!IsSafeRelativePath(checked, &why))
        {
            a_err = "malformed bundle: entry \"" + std::string(name.substr(0, 200)) + "\": " + why;
            return nullptr;
        }
        // Folders are checked but not indexed, so they can be neither found nor read.
        if (bFolder)
            continue;
        // A slot keeps two numbers that drift apart once a folder is skipped: with entries "a/"
        // and "a/x", the second has zip index 1 but name index 0. The name index is the array's
        // size before the name is appended below. The emplace fails when the key is already
        // present.
        if (!a_reader->m_dictIndex
                 .emplace(AssetNameKey(name), Slot{static_cast<uint64_t>(i), a_reader->m_arrNames.size()})
                 .second)
        {
            a_err = "malformed bundle: entry \"" + std::string(name) + "\" appears twice (names ignore case)";
            return nullptr;
        }
        a_reader->m_arrNames.emplace_back(name);
    }
    return a_reader;
}

// zip_discard closes without writing anything. It runs before the members are destroyed, so an
// in-memory buffer still exists while libzip lets go of it. m_zip is null when opening failed.
ArchiveReader::~ArchiveReader()
{
    if (m_zip)
        zip_discard(m_zip);
}

// Returns the spelling stored in the archive, whatever case was asked for, and an empty string
// when there is no such entry.
std::string ArchiveReader::FindName(std::string_view a_strName) const
{
    auto it = m_dictIndex.find(AssetNameKey(a_strName));
    return it == m_dictIndex.end() ? std::string() : m_arrNames[it->second.nName];
}

namespace
{
// One inflater per thread, reset between entries: setting one up costs more than inflating a small asset.
struct Inflater
{
    z_stream stream{};
    // Set only after inflateInit2 succeeds, so that inflateEnd never runs on a stream that was not
    // set up.
    bool bReady = false;
    ~Inflater()
    {
        if (bReady)
            inflateEnd(&stream);
    }
};

// The caller sizes a_out to the declared length beforehand; the output is written into it in
// place. On failure it may hold partial data, which the caller clears.
bool _Inflate(std::string_view a_in, std::string& a_out, std::string& a_err)
{
    thread_local Inflater t_inflater;
    z_stream& z = t_inflater.stream;
    if (!t_inflater.bReady)
    {
        // Negative window bits select raw deflate, since zip entries carry no zlib header or
        // trailer.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        {
            a_err = "cannot start decompression";
            return false;
        }
        t_inflater.bReady = true;
    }
    else
        inflateReset(&z);
    // zlib's interface is not const-correct; it never writes through next_in.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a_in.data()));
    z.avail_in = static_cast<uInt>(a_in.size());
    z.next_out = reinterpret_cast<Bytef*>(a_out.data());
    z.avail_out = static_cast<uInt>(a_out.size());
    // All input and all output room are given at once, so a single call has to finish the stream.
    const int rc = inflate(&z, Z_FINISH);
    // The declared size is exact: a stream that ends early or wants more room is damaged.
    if (rc != Z_STREAM_END || z.avail_out != 0)
    {
        a_err = "bad compressed data";
        return false;
    }
    return true;
}
} // namespace

// Safe limits come first, then the copy, then decompression and the checksum. a_out is left as it
// was by failures up to and including the stored-size check, and is emptied by the later ones.
bool ArchiveReader::Read(std::string_view a_strName, std::string& a_out, std::string& a_err)
{
    auto it = m_dictIndex.find(AssetNameKey(a_strName));
    if (it == m_dictIndex.end())
    {
        a_err = "no asset " + std::string(a_strName);
        return false;
    }
    const std::string name(a_strName);
    zip_stat_t st;
    std::string raw;
    {
        // libzip handles are not thread-safe: only the copy of the stored bytes happens under the lock;
        // decompression and the checksum run outside it, so workers decode entries of one bundle in parallel.
        std::lock_guard lock(m_mutex);
        zip_stat_init(&st);
        constexpr zip_uint64_t kNeeded =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        // st is usable only for the fields flagged in valid, so an entry lacking one of the needed
        // ones is refused.
        if (zip_stat_index(m_zip, it->second.nEntry, 0, &st) != 0 || (st.valid & kNeeded) != kNeeded)
        {
            a_err = "damaged entry " + name;
            return false;
        }
        // Deflate expands at most 1032 to 1: a larger declared size is a lie, refused before any room for it
        // is reserved.
        if (st.size > kMaxEntryBytes || st.comp_size > kMaxEntryBytes || st.size > st.comp_size * 1032 + 1024)
        {
            // For 10 stored bytes the ratio allows up to 10 * 1032 + 1024 = 11344 declared bytes;
            // 11345 ends here.
            a_err = "entry " + name + " is too large";
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        {
            a_err = "entry " + name + " is encrypted";
            return false;
        }
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        {
            a_err = "entry " + name + " uses an unsupported compression method";
            return false;
        }
        // ZIP_FL_COMPRESSED returns the bytes as stored. libzip then neither inflates nor verifies
        // them, which is why both are done below.
        zip_file_t* file = zip_fopen_index(m_zip, it->second.nEntry, ZIP_FL_COMPRESSED);
        if (!file)
        {
            a_err = "cannot read entry " + name + ": " + zip_strerror(m_zip);
            return false;
        }
        raw.assign(static_cast<size_t>(st.comp_size), '\0');
        size_t done = 0;
        // One zip_fread may return fewer bytes than asked for, so it is repeated. An error or an
        // early end leaves done short, which is caught after the file is closed.
        while (done < raw.size())
        {
            const zip_int64_t n = zip_fread(file, raw.data() + done, raw.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        zip_fclose(file);
        if (done != raw.size())
        {
            a_err = "damaged entry " + name + ": cut short";
            return false;
        }
    }
    std::string why;
    if (st.comp_method == ZIP_CM_STORE)
    {
        // An uncompressed entry takes the same room stored and unpacked, so the two sizes must
        // agree.
        if (raw.size() != st.size)
        {
            a_err = "damaged entry " + name + ": stored size differs";
            return false;
        }
        a_out = std::move(raw);
    }
    else
    {
        a_out.assign(static_cast<size_t>(st.size), '\0');
        if (!_Inflate(raw, a_out, why))
        {
            // Keeps partly decompressed data from reaching the caller.
            a_out.clear();
            a_err = "damaged entry " + name + ": " + why;
            return false;
        }
    }
    // Computed over the unpacked bytes for both methods; an empty entry gives 0.
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(a_out.data()), static_cast<uInt>(a_out.size()));
    if (crc != st.crc)
    {
        a_out.clear();
        a_err = "damaged entry " + name + ": checksum mismatch";
        return false;
    }
    return true;
}

// Only queues the entry. Name problems such as a duplicate show up in Finish, where libzip refuses
// to add it.
void ArchiveWriter::Add(std::string a_strName, std::string a_bytes, bool a_bCompress)
{
    m_entries.push_back({std::move(a_strName), std::move(a_bytes), a_bCompress});
}

// Adds the queued entries to an archive over a growing memory source, closes it, and copies the
// result out of that source.
bool ArchiveWriter::Finish(std::string& a_out, std::string& a_err)
{
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    if (!mem)
    {
        a_err = _ZipErrorText(&zerr);
        return false;
    }
    // The archive gives up its reference when it is closed; this extra one keeps the written bytes
    // available for reading back.
    zip_source_keep(mem);
    zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &zerr);
    if (!za)
    {
        zip_source_free(mem);
        a_err = _ZipErrorText(&zerr);
        return false;
    }
    zip_error_fini(&zerr);
    // 2020-01-01 00:00 UTC: a fixed stamp keeps archives of equal content byte-identical.
    constexpr time_t kStamp = 1577836800;
    for (const auto& e : m_entries)
    {
        // The entry's bytes are not copied. libzip reads them during zip_close, so m_entries must
        // stay unchanged until then.
        zip_source_t* data = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t idx = data ? zip_file_add(za, e.strName.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0)
        {
            // A source that was not added still belongs to this function.
            if (data)
                zip_source_free(data);
            a_err = "cannot add " + e.strName + ": " + zip_strerror(za);
            zip_discard(za);
            zip_source_free(mem);
            return false;
        }
        const auto uidx = static_cast<zip_uint64_t>(idx);
        // The last 0 selects the method's default level.
        zip_set_file_compression(za, uidx, e.bCompress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        zip_file_set_mtime(za, uidx, kStamp, 0);
    }
    // Compression and writing happen here, so most data errors surface now. A failed close leaves
    // the archive open, and it has to be discarded.
    if (zip_close(za) != 0)
    {
        a_err = std::string("cannot write archive: ") + zip_strerror(za);
        zip_discard(za);
        zip_source_free(mem);
        return false;
    }
    bool ok = zip_source_open(mem) == 0;
    if (ok)
    {
        // Seeking to the end and asking for the position gives the archive's size; the second seek
        // returns to the start for the read.
        zip_source_seek(mem, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(mem);
        zip_source_seek(mem, 0, SEEK_SET);
        a_out.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        // A short read or a negative size counts as failure.
        ok = size >= 0 && zip_source_read(mem, a_out.data(), a_out.size()) == size;
        zip_source_close(mem);
    }
    zip_source_free(mem);
    if (!ok)
        a_err = "cannot read back the archive";
    return ok;
}

} // namespace engine::bundle
