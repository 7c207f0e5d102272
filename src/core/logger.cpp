// The logger: module registry, line composition, the two writers, rotation, pruning and start-up.
#include "core/logger.h"

#include "core/file_upload.h"
#include "core/texts.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "engine/scene/node.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace cs
{
namespace
{
namespace stdfs = std::filesystem;

// ---- module registry ----
// Readers (any thread) look names up in an immutable snapshot; the main thread publishes a new snapshot when
// it adds a module. Modules themselves are never freed, so a pointer from any snapshot stays valid, and their
// enable flags are atomics changed in place.
struct NameHash
{
    using is_transparent = void;
    // Hashing a string_view lets find search by one without building a std::string; the
    // transparent std::equal_to<> in ModuleMap is the other half of this.
    size_t operator()(std::string_view a_s) const noexcept { return std::hash<std::string_view>{}(a_s); }
};
using ModuleMap = std::unordered_map<std::string, Logger::Module*, NameHash, std::equal_to<>>;

// Owns the modules and each map published so far. Replaced maps are kept because a reader on
// another thread may still be searching one.
struct Registry
{
    // A deque, because adding at its end leaves pointers to its existing elements valid, and the
    // maps hold such pointers.
    std::deque<Logger::Module> modules;
    std::vector<std::unique_ptr<ModuleMap>> snapshots;
    std::atomic<const ModuleMap*> current{nullptr};
    Logger::Module* temp = nullptr;

    Registry()
    {
        temp = &modules.emplace_back();
        temp->name = "【Temp】";
        auto map = std::make_unique<ModuleMap>();
        // The temp module is also found by the name "Temp", so operations that walk the map reach
        // it as well. The key is the bare name; the brackets belong to the display text.
        map->emplace("Temp", temp);
        current.store(map.get(), std::memory_order_release);
        snapshots.push_back(std::move(map));
    }

    const ModuleMap& Map() const { return *current.load(std::memory_order_acquire); }

    Logger::Module* Add(std::string_view a_name, bool a_bEnable)
    {
        Logger::Module* m = &modules.emplace_back();
        m->name = "【" + std::string(a_name) + "】";
        m->enable.store(a_bEnable, std::memory_order_relaxed);
        auto map = std::make_unique<ModuleMap>(Map());
        map->emplace(std::string(a_name), m);
        // The module and the map are complete before this release store. A reader that gets the
        // new map through the acquire load in Map therefore sees a finished module behind it.
        current.store(map.get(), std::memory_order_release);
        snapshots.push_back(std::move(map));
        return m;
    }
};

Registry& _Reg()
{
    // Built on first use, so a call made while other static objects are being constructed already
    // finds a registry.
    static Registry reg;
    return reg;
}

// ---- writers ----
struct Writer
{
    // Guards the other fields. An fd of -1 means closed; size follows the file's length in bytes,
    // so the rotation test needs no call to the file system.
    std::mutex mutex;
    int fd = -1;
    long long size = 0;
    stdfs::path path;
    bool bFailureReported = false;
};

Writer g_normal;
Writer g_battle;
std::atomic<long long> g_nDropped{0};
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

// Guards the two paths below. Init takes it while holding the battle writer's mutex, so code that
// needs both must lock the writer first.
std::mutex g_pathMutex;
stdfs::path g_rootOverride;
stdfs::path g_battleLogPath;

std::function<std::optional<engine::WallTime>(const stdfs::path&)> g_creationTimeSource;

// Weak, since the scene may destroy the node: users test for null, and Init makes a new one when
// the component is gone.
engine::Weak<engine::Node> g_uploadNode;
engine::Weak<FileUpload> g_upload;

bool _IsMainThread()
{
    return std::this_thread::get_id() == g_mainThread.load(std::memory_order_relaxed);
}

std::string _Errno(const char* a_what, const stdfs::path& a_path)
{
    // Reads errno, so call it right after the failed operation, before another call can overwrite
    // the value.
    return std::string(a_what) + " " + a_path.string() + ": " + std::strerror(errno);
}

void _Close(Writer& w)
{
    // The caller holds w.mutex. bFailureReported is left as it is, so a writer closed after a
    // failure still counts as reported until _Open succeeds.
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = -1;
    w.size = 0;
    w.path.clear();
}

// Opens a_path for appending; a file created here starts with the UTF-8 byte-order mark.
bool _Open(Writer& w, const stdfs::path& a_path, std::string& a_err)
{
    _Close(w);
    bool bNew = true;
    // O_EXCL makes the test for an existing file and its creation one step. Success means the file
    // is new and needs the byte-order mark; EEXIST leads to a second open that just appends.
    int fd = ::open(a_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST)
    {
        bNew = false;
        fd = ::open(a_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0)
    {
        a_err = _Errno("cannot open log file", a_path);
        return false;
    }
    struct stat st
    {
    };
    // A reopened file starts from its present length, so text from earlier runs counts towards the
    // rotation limit.
    long long size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    if (bNew)
    {
        static const char bom[] = "\xEF\xBB\xBF";
        if (::write(fd, bom, 3) != 3)
        {
            a_err = _Errno("cannot write log file", a_path);
            ::close(fd);
            return false;
        }
        size = 3;
    }
    w.fd = fd;
    w.size = size;
    w.path = a_path;
    w.bFailureReported = false;
    return true;
}

bool _Write(Writer& w, std::string_view a_line, std::string& a_err)
{
    // One write per line with its line feed: the line reaches the file at once and never interleaves.
    std::string buf;
    buf.reserve(a_line.size() + 1);
    buf.append(a_line);
    buf += '\n';
    // write may accept part of the buffer. If it takes 60 of 100 bytes, the next round starts at
    // offset 60 with 40 left; an interrupted call is repeated from the same offset.
    size_t done = 0;
    while (done < buf.size())
    {
        const ssize_t n = ::write(w.fd, buf.data() + done, buf.size() - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            a_err = _Errno("cannot write log file", w.path);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    w.size += static_cast<long long>(buf.size());
    return true;
}

std::string _Two(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string _DateText(const engine::LocalTime& t)
{
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
    return b;
}

// "yyyy-MM-dd_HH-mm-ss"
std::string _FileTimeText(const engine::LocalTime& t)
{
    return _DateText(t) + "_" + _Two(t.hour) + "-" + _Two(t.minute) + "-" + _Two(t.second);
}

stdfs::path _Root()
{
    std::lock_guard lock(g_pathMutex);
    return g_rootOverride.empty() ? engine::fs::PersistentPath() : g_rootOverride;
}

// The files of a folder whose names start with a_prefix and end with a_suffix, in ascending byte order.
std::vector<stdfs::path> _List(const stdfs::path& a_dir, std::string_view a_prefix, std::string_view a_suffix)
{
    std::vector<stdfs::path> out;
    std::error_code ec;
    // A folder that cannot be opened ends the loop at once and gives an empty list, not an
    // exception.
    for (stdfs::directory_iterator it(a_dir, ec), end; !ec && it != end; it.increment(ec))
    {
        if (!it->is_regular_file(ec))
            continue;
        const std::string name = it->path().filename().string();
        // The length test stops prefix and suffix from sharing characters: "log_" and ".txt" need
        // at least 8. Two empty strings match each regular file.
        if (name.size() >= a_prefix.size() + a_suffix.size() && name.starts_with(a_prefix) &&
            name.ends_with(a_suffix))
            out.push_back(it->path());
    }
    // The date and time fields have fixed widths, so for log names this is also order of age. '.'
    // sorts before '_', which puts log_T.txt ahead of log_T_1.txt.
    std::sort(out.begin(), out.end(),
              [](const stdfs::path& a, const stdfs::path& b)
              { return a.filename().string() < b.filename().string(); });
    return out;
}

long long _KiBRoundedUp(long long a_bytes)
{
    // 1024 bytes give 1 and 1025 give 2. The limit of 4096 is thus reached at 4095 * 1024 + 1 =
    // 4193281 bytes.
    return (a_bytes + 1023) / 1024;
}

std::optional<engine::WallTime> _DefaultCreationTime(const stdfs::path& a_path)
{
#if defined(STATX_BTIME)
    struct statx stx
    {
    };
    if (::statx(AT_FDCWD, a_path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0)
    {
        // A file system without birth times leaves the bit out of stx_mask; the modification time
        // stands in for it then.
        const auto& ts = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
        return engine::WallTime(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
#endif
    struct stat st
    {
    };
    if (::stat(a_path.c_str(), &st) != 0)
        return std::nullopt;
    return engine::WallTime(std::chrono::seconds(st.st_mtim.tv_sec) +
                            std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// After a failed file operation: on the main thread the error is raised (the lock is released by then);
// elsewhere the writer was closed and the failure is reported once.
void _RaiseOrReport(Writer& w, const std::string& a_err, bool a_bMain)
{
    if (a_err.empty())
        return;
    if (a_bMain)
        throw LogFileError(a_err);
    bool bReport = false;
    {
        // Testing and setting the flag under one lock lets a single thread print when several fail
        // together. Callers must have left their own lock on w.mutex, which cannot be taken twice
        // by one thread.
        std::lock_guard lock(w.mutex);
        bReport = !w.bFailureReported;
        w.bFailureReported = true;
    }
    if (bReport)
        std::fprintf(stderr, "d2: log writing stopped: %s\n", a_err.c_str());
}

std::string _Compose(std::string_view a_kind, std::string_view a_display, std::string_view a_text)
{
    // The result has the form [2024-05-06 07:08:09][normal] followed by a space, the module's
    // display name and the text. Error and warning lines pass an empty display name.
    const std::string time = Logger::FormatLineTime(engine::WallClock::Now());
    std::string line;
    line.reserve(time.size() + a_kind.size() + a_display.size() + a_text.size() + 8);
    line += '[';
    line += time;
    line += "][";
    line += a_kind;
    line += "] ";
    line += a_display;
    line += a_text;
    return line;
}

std::string_view _KindOf(std::string_view a_lineFormat)
{
    // The format string serves only to pick the kind word; it is not applied to the text.
    if (a_lineFormat == Logger::ms_warning)
        return "warning";
    if (a_lineFormat == Logger::ms_error)
        return "error";
    return "normal";
}

} // namespace

// ---- registry operations ----

const Logger::Module* Logger::FindModule(std::string_view a_strModuleName)
{
    const ModuleMap& map = _Reg().Map();
    auto it = map.find(a_strModuleName);
    return it == map.end() ? nullptr : it->second;
}

bool Logger::IsTempModuleEnabled()
{
    return _Reg().temp->enable.load(std::memory_order_relaxed);
}

void Logger::RegisterModule(std::string_view a_strModuleName, bool a_bEnable, ELogColor a_eLogColor)
{
    Registry& reg = _Reg();
    auto it = reg.Map().find(a_strModuleName);
    if (it != reg.Map().end())
    {
        it->second->colorFormat = std::string(_GetColorFormat(a_eLogColor));
        it->second->enable.store(a_bEnable, std::memory_order_relaxed);
        return;
    }
    reg.Add(a_strModuleName, a_bEnable);
}

void Logger::RegisterDefaultModules(std::initializer_list<DefaultModule> a_modules)
{
    // Names already registered are passed over, because RegisterModule would overwrite their
    // enable flag.
    for (const DefaultModule& m : a_modules)
        if (!FindModule(m.name))
            RegisterModule(m.name, m.bEnable, ELogColor::White);
}

void Logger::SetModuleEnable(std::string_view a_strModuleName, bool a_bEnable)
{
    auto& map = _Reg().Map();
    auto it = map.find(a_strModuleName);
    if (it != map.end())
        it->second->enable.store(a_bEnable, std::memory_order_relaxed);
}

void Logger::SetTempModuleEnable(bool a_bEnable)
{
    _Reg().temp->enable.store(a_bEnable, std::memory_order_relaxed);
}

void Logger::SetAllModuleEnable(bool a_bEnable)
{
    for (auto& [name, m] : _Reg().Map())
        m->enable.store(a_bEnable, std::memory_order_relaxed);
    SetTempModuleEnable(a_bEnable);
}

void Logger::DisableAllModulesExcept(std::string_view a_strExceptModuleName)
{
    // The temp module is in the map as well, so it is switched off unless it is the one named. An
    // unknown name switches off all modules.
    for (auto& [name, m] : _Reg().Map())
        m->enable.store(name == a_strExceptModuleName, std::memory_order_relaxed);
}

// ---- line composition ----

void Logger::_LogEx(std::string_view a_strModule, std::string_view a_str,
                    const std::span<const FormatArg>* a_args)
{
    if (!WorldFlags::IsStarted())
        return;
    const Module* m = FindModule(a_strModule);
    if (!m)
    {
        // The caller's text is dropped and an error line naming the module takes its place. _Line
        // looks up no module, so this cannot lead back here.
        const FormatArg arg(a_strModule);
        const std::span<const FormatArg> s(&arg, 1);
        _Line(ms_error, texts::kUnregisteredModule, &s);
        return;
    }
    // Tested before formatting, so a disabled module does not pay for building the text.
    if (!m->enable.load(std::memory_order_relaxed))
        return;
    // Without a_args the text is written as it stands, braces included; with them, even an empty
    // span goes through FormatOrRaw.
    const std::string text = a_args ? FormatOrRaw(a_str, *a_args) : std::string(a_str);
    _WriteLogToFile(_Compose("normal", m->name, text));
}

void Logger::_Log(std::string_view a_str, const std::span<const FormatArg>* a_args)
{
    if (!WorldFlags::IsStarted() || !IsTempModuleEnabled())
        return;
    const std::string text = a_args ? FormatOrRaw(a_str, *a_args) : std::string(a_str);
    _WriteLogToFile(_Compose("normal", _Reg().temp->name, text));
}

void Logger::_Line(std::string_view a_lineFormat, std::string_view a_str,
                   const std::span<const FormatArg>* a_args)
{
    // These lines belong to no module, so no enable flag holds them back.
    if (!WorldFlags::IsStarted())
        return;
    const std::string text = a_args ? FormatOrRaw(a_str, *a_args) : std::string(a_str);
    _WriteLogToFile(_Compose(_KindOf(a_lineFormat), "", text));
}

std::string Logger::FormatLineTime(engine::WallTime a_time)
{
    const engine::LocalTime t = engine::WallClock::ToLocal(a_time);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return b;
}

void Logger::_WriteLogToFile(std::string_view a_log)
{
    if (!WorldFlags::IsStarted() || a_log.empty())
        return;
    const bool bMain = _IsMainThread();
    std::string err;
    if (IsBattle())
    {
        {
            std::lock_guard lock(g_battle.mutex);
            // In battle mode a line without an open battle file is discarded; it does not fall
            // back to the normal log.
            if (g_battle.fd < 0)
            {
                if (!bMain)
                    g_nDropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            // Off the main thread a failed write closes the file, so the lines that follow are
            // discarded rather than failing one by one. On the main thread the file stays open and
            // the caller gets the exception.
            if (!_Write(g_battle, a_log, err) && !bMain)
                _Close(g_battle);
        }
        _RaiseOrReport(g_battle, err, bMain);
        return;
    }
    {
        std::lock_guard lock(g_normal.mutex);
        if (g_normal.fd < 0)
        {
            // Counts lines lost after a reported failure. Lines that come before Init has opened a
            // file are discarded without being counted.
            if (!bMain && g_normal.bFailureReported)
                g_nDropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!_Write(g_normal, a_log, err))
        {
            if (!bMain)
                _Close(g_normal);
        }
        else if (_KiBRoundedUp(g_normal.size) >= 4096)
        {
            // Rotate: a new file named after now, with _1, _2, ... while the name is taken.
            const stdfs::path dir = g_normal.path.parent_path();
            // dir had to be copied first, because _Close clears the path it is taken from. The
            // line that reached the limit is already in the old file, so no line is split between
            // two.
            _Close(g_normal);
            const std::string stamp = _FileTimeText(engine::WallClock::ToLocal(engine::WallClock::Now()));
            stdfs::path next = dir / ("log_" + stamp + ".txt");
            std::error_code ec;
            // A second rotation within the same second finds its name taken and moves on to _1,
            // then _2.
            for (int n = 1; stdfs::exists(next, ec); ++n)
                next = dir / ("log_" + stamp + "_" + std::to_string(n) + ".txt");
            _Open(g_normal, next, err);
        }
    }
    _RaiseOrReport(g_normal, err, bMain);
}

void Logger::ReportShutdownError(std::string_view a_str) noexcept
{
    try
    {
        // The length is passed along because a string_view need not end with a null character.
        std::fprintf(stderr, "d2: %.*s\n", static_cast<int>(a_str.size()), a_str.data());
        const std::string line = _Compose("error", "", a_str);
        std::string err;
        if (IsBattle())
        {
            std::lock_guard lock(g_battle.mutex);
            // Unlike _WriteLogToFile, this does not ask whether the world is started, so the line
            // still reaches a file that is open during shutdown. A write error ends up in err and
            // goes no further.
            if (g_battle.fd >= 0)
                _Write(g_battle, line, err);
            return;
        }
        std::lock_guard lock(g_normal.mutex);
        if (g_normal.fd >= 0)
            _Write(g_normal, line, err);
    }
    catch (...)
    {
    }
}

// ---- start-up and clear-down ----

void Logger::Init()
{
    // The thread that calls Init counts as the main thread from here on, which decides where write
    // failures are thrown.
    g_mainThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_isBattle.store(false, std::memory_order_release);
    const stdfs::path root = _Root();
    std::string err;
    {
        std::lock_guard lock(g_normal.mutex);
        // A file that is still open is kept, so a repeated Init goes on in the same log and prunes
        // nothing.
        if (g_normal.fd < 0)
        {
            // Leaves the whole function: the battle folder and the upload node are not set up
            // either.
            if (!WorldFlags::IsStarted())
                return;
            std::error_code ec;
            if (!root.empty() && stdfs::is_directory(root, ec))
            {
                const engine::WallTime now = engine::WallClock::Now();
                engine::LocalTime today = engine::WallClock::ToLocal(now);
                engine::LocalTime yest = today;
                // On the first of a month this gives day 0; the trip through FromLocal and ToLocal
                // is relied on to turn it into a real date, so that 1 March 2024 leads to 29
                // February.
                yest.day -= 1;
                yest.hour = 12; // away from a daylight-saving edge
                yest = engine::WallClock::ToLocal(engine::WallClock::FromLocal(yest));
                const std::string todayPrefix = "log_" + _DateText(today);
                const std::string yestPrefix = "log_" + _DateText(yest);
                // One pass both prunes and chooses. The first file of yesterday or today below the
                // limit is continued: if yesterday's has 4100 KiB and today's 20 KiB, today's is
                // opened.
                for (const auto& p : _List(root, "log_", ".txt"))
                {
                    const std::string name = p.filename().string();
                    if (!name.starts_with(todayPrefix) && !name.starts_with(yestPrefix))
                    {
                        stdfs::remove(p, ec);
                        continue;
                    }
                    // Goes on instead of stopping, so that old files later in the list are still
                    // removed.
                    if (g_normal.fd >= 0)
                        continue;
                    const auto size = static_cast<long long>(stdfs::file_size(p, ec));
                    if (!ec && _KiBRoundedUp(size) < 4096 && !_Open(g_normal, p, err))
                        break;
                }
            }
            // Nothing could be continued, so a new file is started. After a failed open err is
            // set, and the error is thrown below instead of being covered up by another file.
            if (g_normal.fd < 0 && err.empty())
            {
                const std::string stamp = _FileTimeText(engine::WallClock::ToLocal(engine::WallClock::Now()));
                _Open(g_normal, root / ("log_" + stamp + ".txt"), err);
            }
        }
    }
    if (!err.empty())
        throw LogFileError(err);
    {
        std::lock_guard lock(g_battle.mutex);
        const stdfs::path battle = root / "BattleLog";
        {
            std::lock_guard plock(g_pathMutex);
            g_battleLogPath = battle;
        }
        std::error_code ec;
        if (stdfs::is_directory(battle, ec))
        {
            const auto now = engine::WallClock::Now();
            for (const auto& p : _List(battle, "", ""))
            {
                const auto created = g_creationTimeSource ? g_creationTimeSource(p) : _DefaultCreationTime(p);
                // A file whose age cannot be found out is kept.
                if (!created)
                    continue;
                const auto ageMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - *created).count();
                if (ageMs >= kBattleLogMaxAgeMs)
                    stdfs::remove(p, ec);
            }
        }
        else if (!stdfs::create_directories(battle, ec) && ec)
        {
            // create_directories also returns false when there was nothing to create, so it takes
            // a set ec as well to make a failure.
            err = "cannot create " + battle.string() + ": " + ec.message();
        }
    }
    if (!err.empty())
        throw LogFileError(err);
    // A repeated Init keeps a living upload component, and with it the counts of its uploads.
    if (!g_upload.IsAlive())
    {
        engine::Node* node = engine::Node::Create("FileUpload");
        if (node)
        {
            g_uploadNode = engine::Weak<engine::Node>(node);
            g_upload = engine::Weak<FileUpload>(node->AddComponent<FileUpload>());
        }
    }
}

void Logger::Clear()
{
    {
        // The two locks are taken one after the other, not together. The battle flag, the paths
        // and the upload node stay as they are.
        std::lock_guard lock(g_normal.mutex);
        _Close(g_normal);
    }
    {
        std::lock_guard lock(g_battle.mutex);
        _Close(g_battle);
    }
}

// ---- battle log ----

bool Logger::IsPlainFileNamePart(std::string_view a_str)
{
    if (a_str.empty() || a_str == "." || a_str == "..")
        return false;
    // The explicit length 3 keeps the null character in the set; without it the view would end
    // after the backslash. A separator would lead into another folder, and a null would cut the
    // path short in system calls.
    return a_str.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void Logger::StartBattleLog(std::string_view a_uniqueKey)
{
    // The part before the first underscore names the file: "123_456" gives 123.txt. Without an
    // underscore the whole key is used, and "_456" gives an empty part, which is refused.
    const std::string_view first = a_uniqueKey.substr(0, a_uniqueKey.find('_'));
    if (!IsPlainFileNamePart(first))
    {
        Error(texts::kBadBattleKey, a_uniqueKey);
        return;
    }
    // Set before the file is open, so lines from other threads turn to the battle writer from here
    // on and wait at its mutex while the file is being opened.
    m_isBattle.store(true, std::memory_order_release);
    std::string err;
    {
        std::lock_guard lock(g_battle.mutex);
        _Close(g_battle);
        stdfs::path dir;
        {
            std::lock_guard plock(g_pathMutex);
            dir = g_battleLogPath.empty() ? _Root() / "BattleLog" : g_battleLogPath;
        }
        _Open(g_battle, dir / (std::string(first) + ".txt"), err);
    }
    if (!err.empty())
        throw LogFileError(err);
}

void Logger::StopBattleLog()
{
    // Cleared before the file is closed, so new lines go to the normal log. A line that had
    // already chosen the battle log is either written before the lock is taken here or finds the
    // file closed.
    m_isBattle.store(false, std::memory_order_release);
    std::lock_guard lock(g_battle.mutex);
    _Close(g_battle);
}

// ---- upload ----

void Logger::UploadLogFile(std::string_view a_uniqueKey, std::string_view a_strURL)
{
    // Cuts the key as StartBattleLog does, so both arrive at the same file name.
    const std::string_view first = a_uniqueKey.substr(0, a_uniqueKey.find('_'));
    if (!IsPlainFileNamePart(first))
    {
        Error(texts::kBadBattleKey, a_uniqueKey);
        return;
    }
    const stdfs::path dir = GetBattleLogPath();
    std::error_code ec;
    if (dir.empty() || !stdfs::is_directory(dir, ec))
        return;
    const stdfs::path file = dir / (std::string(first) + ".txt");
    if (stdfs::is_regular_file(file, ec))
        if (FileUpload* up = g_upload.Get())
            up->StartUploadFile(std::string(a_strURL), file);
}

long long Logger::_GetTimeStamp(engine::WallTime a_time)
{
    // The difference of local wall-clock readings of a_time and of the epoch.
    const long long nUnix = engine::WallClock::ToUnixSeconds(a_time);
    auto offset = [](long long a_secs)
    {
        const std::time_t t = static_cast<std::time_t>(a_secs);
        std::tm tm{};
        localtime_r(&t, &tm);
        return static_cast<long long>(tm.tm_gmtoff);
    };
    // With the same offset at both moments, such as 28800, the two cancel and the Unix time
    // remains. With 7200 at a_time and 3600 at the epoch, the result is 3600 higher.
    return nUnix + offset(nUnix) - offset(0);
}

// Finds the normal log with the latest start time not after a_time and uploads a copy of it. The
// start time is read from the file's name, not from its attributes.
void Logger::UploadLogFile(long long a_time, std::string_view a_strURL, std::string_view a_playerRoleId)
{
    const stdfs::path root = _Root();
    std::error_code ec;
    if (root.empty() || !stdfs::is_directory(root, ec))
        return;
    if (!IsPlainFileNamePart(a_playerRoleId))
    {
        Error(texts::kBadRoleId, a_playerRoleId);
        return;
    }
    stdfs::path chosen;
    long long best = 0;
    for (const auto& p : _List(root, "log_", ".txt"))
    {
        const std::string name = p.filename().string();
        std::vector<std::string_view> parts;
        size_t start = 0;
        // Running to i == name.size() closes the last part. log_2024-05-06_07-08-09.txt gives
        // eight parts, of which 1 to 6 are the date and time; a rotated name with _1 gives nine,
        // and the extra number is ignored.
        for (size_t i = 0; i <= name.size(); ++i)
            if (i == name.size() || name[i] == '-' || name[i] == '_' || name[i] == '.')
            {
                parts.emplace_back(name.data() + start, i - start);
                start = i + 1;
            }
        if (parts.size() < 8)
            continue;
        int v[6];
        bool bOk = true;
        for (int k = 0; k < 6 && bOk; ++k)
        {
            const auto part = parts[static_cast<size_t>(k) + 1];
            if (part.empty() || part.size() > 4)
                bOk = false;
            v[k] = 0;
            for (char c : part)
            {
                if (c < '0' || c > '9')
                {
                    bOk = false;
                    break;
                }
                v[k] = v[k] * 10 + (c - '0');
            }
        }
        if (!bOk || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59)
            continue; // a name that is not a start time is no candidate
        if (!std::chrono::year_month_day{std::chrono::year{v[0]},
                                         std::chrono::month{static_cast<unsigned>(v[1])},
                                         std::chrono::day{static_cast<unsigned>(v[2])}}
                 .ok())
            continue; // nor is a day that does not exist (29 February of a common year)
        const engine::LocalTime lt{v[0], v[1], v[2], v[3], v[4], v[5], 0};
        const long long stamp = _GetTimeStamp(engine::WallClock::FromLocal(lt));
        // With stamps 100, 200 and 300 and a_time 250, 200 wins. The strict comparison with best
        // keeps the first of several files with equal stamps, which is the one without a rotation
        // number.
        if (stamp > 0 && stamp <= a_time && stamp > best)
        {
            best = stamp;
            chosen = p;
        }
    }
    // Checked before the old copies are deleted, so a call that has nothing to send leaves them
    // alone.
    FileUpload* up = g_upload.Get();
    if (chosen.empty() || !up)
        return;
    // Copies of earlier calls are removed here. Their prefix keeps them out of the "log_" lists,
    // so Init does not prune them and they are not chosen as a source.
    for (const auto& p : _List(root, "copy_", ".txt"))
        stdfs::remove(p, ec);
    // The name also reaches the server, as the file name of the form field: role 42 and stamp
    // 1700000000 give copy_42_1700000000.txt.
    const stdfs::path copy =
        root / ("copy_" + std::string(a_playerRoleId) + "_" + std::to_string(best) + ".txt");
    stdfs::copy_file(chosen, copy, stdfs::copy_options::overwrite_existing, ec);
    if (ec)
    {
        Error(texts::kCopyFailed, copy.string(), ec.message());
        return;
    }
    up->StartUploadFile(std::string(a_strURL), copy);
}

// ---- observation ----

stdfs::path Logger::GetRootPath()
{
    return _Root();
}

void Logger::SetRootPath(stdfs::path a_path)
{
    std::lock_guard lock(g_pathMutex);
    // Does not move a log that is already open. Init keeps such a file, so Clear must come before
    // Init for the normal log to change folders.
    g_rootOverride = std::move(a_path);
}

stdfs::path Logger::GetBattleLogPath()
{
    std::lock_guard lock(g_pathMutex);
    return g_battleLogPath;
}

stdfs::path Logger::GetNormalLogFile()
{
    // Copied under the lock, because another thread may be rotating the file. The path is empty
    // while no file is open.
    std::lock_guard lock(g_normal.mutex);
    return g_normal.path;
}

stdfs::path Logger::GetBattleLogFile()
{
    std::lock_guard lock(g_battle.mutex);
    return g_battle.path;
}

void Logger::SetFileCreationTimeSource(
    std::function<std::optional<engine::WallTime>(const stdfs::path&)> a_source)
{
    // Stored without a lock and read by Init while it prunes battle logs, so set it on the thread
    // that calls Init.
    g_creationTimeSource = std::move(a_source);
}

long long Logger::GetDroppedLineCount()
{
    return g_nDropped.load(std::memory_order_relaxed);
}

FileUpload* Logger::GetFileUpload()
{
    return g_upload.Get();
}

} // namespace cs
