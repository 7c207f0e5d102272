// Composite formatting of log and message texts: "{0}", "{1,5}", "{0,-8:F2}", "{{" and "}}".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace cs
{

// One argument of a composite format. It borrows string data: keep the source alive for the call.
struct FormatArg
{
    enum class Kind : uint8_t
    {
        Null,
        Bool,
        Int,
        UInt,
        Float,
        Double,
        String,
    };
    Kind kind = Kind::Null;
    union
    {
        bool b;
        int64_t i;
        uint64_t u;
        double d;
    };
    std::string_view s;

    FormatArg() : i(0) {}
    FormatArg(std::nullptr_t) : i(0) {}
    FormatArg(bool a_b) : kind(Kind::Bool), b(a_b) {}
    FormatArg(float a_f) : kind(Kind::Float), d(a_f) {}
    FormatArg(double a_d) : kind(Kind::Double), d(a_d) {}
    FormatArg(const char* a_s) : kind(a_s ? Kind::String : Kind::Null), i(0), s(a_s ? a_s : "") {}
    FormatArg(std::string_view a_s) : kind(Kind::String), i(0), s(a_s) {}
    FormatArg(const std::string& a_s) : kind(Kind::String), i(0), s(a_s) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) FormatArg(T a_v)
    {
        if constexpr (std::is_signed_v<T>)
        {
            kind = Kind::Int;
            i = a_v;
        }
        else
        {
            kind = Kind::UInt;
            u = a_v;
        }
    }
    template <class E>
    requires std::is_enum_v<E> FormatArg(E a_e) : FormatArg(static_cast<std::underlying_type_t<E>>(a_e)) {}
};

// Formats a_fmt with a_args. Returns false (and leaves a_out empty) when the format is malformed: an
// unbalanced brace, a bad item, or an index beyond the arguments.
bool FormatComposite(std::string_view a_fmt, std::span<const FormatArg> a_args, std::string& a_out);

// The text of one value with an optional format string ("D3", "F2", "N0", "X4", "E2", "P1", "G", "0.00").
void AppendFormatted(std::string& a_out, const FormatArg& a_arg, std::string_view a_spec);

// Formats, or gives the text unchanged when the format is malformed. Never throws for a bad format.
std::string FormatOrRaw(std::string_view a_fmt, std::span<const FormatArg> a_args);

} // namespace cs
