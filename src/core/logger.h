// The logger: timestamped, module-tagged lines in dated files of the persistent folder, a separate battle
// log, rotation, pruning at start-up and log upload. It writes to files only.
//
// Threads: the line-writing operations (Log, LogEx, Warning, Error, LogToFile) may be called from any thread;
// the normal log and the battle log each have their own lock. Everything else is main-thread only.
// Failures: on the main thread a file error is thrown as LogFileError after the lock is released; on any
// other thread the failing writer is closed, its lines are dropped and the failure is reported once to
// stderr. A malformed format string never raises: the text is written unformatted.
#pragma once

#include "core/composite_format.h"
#include "engine/object.h"
#include "engine/time/wall_clock.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine
{
class Node;
}

namespace cs
{

class FileUpload;

enum class ELogColor
{
    Invalid = 0,
    Aqua = 1,
    Black = 2,
    Blue = 3,
    Brown = 4,
    DarkBlue = 5,
    Fuchsia = 6,
    Green = 7,
    Grey = 8,
    LightBlue = 9,
    Lime = 10,
    Maroon = 11,
    Navy = 12,
    Olive = 13,
    Orange = 14,
    Purple = 15,
    Red = 16,
    Silver = 17,
    Teal = 18,
    White = 19,
    Yellow = 20,
    Count = 21,
};

class LogFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Logger
{
public:
    struct Module
    {
        std::string name;                // display name, "【name】"
        std::string colorFormat = "{0}"; // always "{0}"
        std::atomic<bool> enable{true};
    };

    // Line formats.
    static constexpr std::string_view ms_normal = "[{0}][normal] {1}";
    static constexpr std::string_view ms_warning = "[{0}][warning] {1}";
    static constexpr std::string_view ms_error = "[{0}][error] {1}";

    static void Init();
    static void Clear();

    static void RegisterModule(std::string_view a_strModuleName, bool a_bEnable,
                               ELogColor a_eLogColor = ELogColor::Invalid);
    // The framework's own modules: each is registered with its default only when the game has not
    // registered that name first (the game's setting stands).
    struct DefaultModule
    {
        std::string_view name;
        bool bEnable;
    };
    static void RegisterDefaultModules(std::initializer_list<DefaultModule> a_modules);
    static void SetModuleEnable(std::string_view a_strModuleName, bool a_bEnable);
    static void SetTempModuleEnable(bool a_bEnable);
    static void SetAllModuleEnable(bool a_bEnable);
    static void DisableAllModulesExcept(std::string_view a_strExceptModuleName);
    // Null when the module is not registered. The returned module lives as long as the process.
    static const Module* FindModule(std::string_view a_strModuleName);
    static bool IsTempModuleEnabled();

    // Without arguments the text is written unchanged; with arguments it is a composite format string.
    static void LogEx(std::string_view a_strModule, std::string_view a_str)
    {
        _LogEx(a_strModule, a_str, nullptr);
    }
    template <class A0, class... A>
    static void LogEx(std::string_view a_strModule, std::string_view a_str, A0&& a0, A&&... a)
    {
        // A disabled module formats nothing: the lookup and the branch come first.
        const Module* m = FindModule(a_strModule);
        if (m && !m->enable.load(std::memory_order_relaxed))
            return;
        const FormatArg args[] = {FormatArg(a0), FormatArg(a)...};
        const std::span<const FormatArg> s(args);
        _LogEx(a_strModule, a_str, &s);
    }
    static void Log(std::string_view a_str) { _Log(a_str, nullptr); }
    template <class A0, class... A>
    static void Log(std::string_view a_str, A0&& a0, A&&... a)
    {
        if (!IsTempModuleEnabled())
            return;
        const FormatArg args[] = {FormatArg(a0), FormatArg(a)...};
        const std::span<const FormatArg> s(args);
        _Log(a_str, &s);
    }
    static void Warning(std::string_view a_str) { _Line(ms_warning, a_str, nullptr); }
    template <class A0, class... A>
    static void Warning(std::string_view a_str, A0&& a0, A&&... a)
    {
        const FormatArg args[] = {FormatArg(a0), FormatArg(a)...};
        const std::span<const FormatArg> s(args);
        _Line(ms_warning, a_str, &s);
    }
    static void Error(std::string_view a_str) { _Line(ms_error, a_str, nullptr); }
    template <class A0, class... A>
    static void Error(std::string_view a_str, A0&& a0, A&&... a)
    {
        const FormatArg args[] = {FormatArg(a0), FormatArg(a)...};
        const std::span<const FormatArg> s(args);
        _Line(ms_error, a_str, &s);
    }
    static void LogToFile(std::string_view a_str) { _Line(ms_error, a_str, nullptr); }
    template <class A0, class... A>
    static void LogToFile(std::string_view a_str, A0&& a0, A&&... a)
    {
        const FormatArg args[] = {FormatArg(a0), FormatArg(a)...};
        const std::span<const FormatArg> s(args);
        _Line(ms_error, a_str, &s);
    }

    // The script forms: an argument array is always passed (an empty one too), so the text is always
    // formatted.
    static void LogExArray(std::string_view a_strModule, std::string_view a_str,
                           std::span<const FormatArg> a_args)
    {
        _LogEx(a_strModule, a_str, &a_args);
    }
    static void LogArray(std::string_view a_str, std::span<const FormatArg> a_args) { _Log(a_str, &a_args); }
    static void WarningArray(std::string_view a_str, std::span<const FormatArg> a_args)
    {
        _Line(ms_warning, a_str, &a_args);
    }
    static void ErrorArray(std::string_view a_str, std::span<const FormatArg> a_args)
    {
        _Line(ms_error, a_str, &a_args);
    }
    static void LogToFileArray(std::string_view a_str, std::span<const FormatArg> a_args)
    {
        _Line(ms_error, a_str, &a_args);
    }

    // Writes an error line even though no world is started (the world's own shutdown reports), and echoes it
    // to stderr. Never throws.
    static void ReportShutdownError(std::string_view a_str) noexcept;

    static void StartBattleLog(std::string_view a_uniqueKey);
    static void StopBattleLog();
    static bool IsBattle() { return m_isBattle.load(std::memory_order_acquire); }

    static void UploadLogFile(std::string_view a_uniqueKey, std::string_view a_strURL);
    static void UploadLogFile(long long a_time, std::string_view a_strURL, std::string_view a_playerRoleId);

    // Whole seconds between the Unix epoch and a_time.
    static long long _GetTimeStamp(engine::WallTime a_time);
    static std::string_view _GetColorFormat(ELogColor a_eLogColor) { return "{0}"; }
    static void WriteLogToXcode(std::string_view a_params) {}

    // --- observation and test seams ---
    static std::filesystem::path GetRootPath();
    static void SetRootPath(std::filesystem::path a_path);
    static std::filesystem::path GetBattleLogPath();
    // The open normal log (empty when none).
    static std::filesystem::path GetNormalLogFile();
    static std::filesystem::path GetBattleLogFile();
    // The creation time of a battle log used for pruning; defaults to the birth time, else the mtime.
    static void SetFileCreationTimeSource(
        std::function<std::optional<engine::WallTime>(const std::filesystem::path&)>);
    // Lines dropped because a writer failed on a non-main thread.
    static long long GetDroppedLineCount();
    static FileUpload* GetFileUpload();
    // "yyyy-MM-dd HH:mm:ss", the date and time written inside the brackets of each line.
    static std::string FormatLineTime(engine::WallTime a_time);
    // A plain file-name part: not empty, no '/', '\\' or NUL, not "." or "..".
    static bool IsPlainFileNamePart(std::string_view a_str);

    static constexpr long long kRotateBytes = 4096LL * 1024 - 1024; // 4,193,280: larger files rotate
    static constexpr long long kBattleLogMaxAgeMs = 172801000;      // 48 hours and one second

private:
    static void _LogEx(std::string_view a_strModule, std::string_view a_str,
                       const std::span<const FormatArg>* a_args);
    static void _Log(std::string_view a_str, const std::span<const FormatArg>* a_args);
    static void _Line(std::string_view a_lineFormat, std::string_view a_str,
                      const std::span<const FormatArg>* a_args);
    static void _WriteLogToFile(std::string_view a_log);

    static inline std::atomic<bool> m_isBattle{false};
};

} // namespace cs
