// Composite formatting in the invariant culture.
#include "core/composite_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace cs
{
namespace
{

// Takes sign and magnitude apart so that the lowest int64 value, whose positive counterpart does
// not fit in int64, can still be written. The minimum counts digits only: -5 with a minimum of 3
// gives "-005".
void _AppendInt(std::string& a_out, bool a_bNeg, uint64_t a_mag, int a_nMinDigits, bool a_bGroup)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, a_mag);
    std::string digits(buf, r.ptr);
    if (static_cast<int>(digits.size()) < a_nMinDigits)
        digits.insert(0, static_cast<size_t>(a_nMinDigits) - digits.size(), '0');
    if (a_bGroup)
    {
        for (int pos = static_cast<int>(digits.size()) - 3; pos > 0; pos -= 3)
            digits.insert(static_cast<size_t>(pos), 1, ',');
    }
    if (a_bNeg)
        a_out += '-';
    a_out += digits;
}

// Fixed-point text of a double with n decimals, optionally with group separators.
void _AppendFixed(std::string& a_out, double a_d, int a_nDecimals, bool a_bGroup)
{
    // Infinity and NaN have no digits to round or group, so they leave before the scaling below.
    if (!std::isfinite(a_d))
    {
        a_out += std::isnan(a_d) ? "NaN" : (a_d > 0 ? "Infinity" : "-Infinity");
        return;
    }
    char buf[512];
    // Round half away from zero, as the invariant culture does.
    const double scale = std::pow(10.0, a_nDecimals);
    double rounded = a_d;
    // Scaling turns the wanted decimals into whole units for std::round: 0.125 with 2 decimals
    // becomes 12.5, then 13, then 0.13, where snprintf alone would give 0.12 for this exact tie.
    // Below 9e15 a double can still hold each whole number; larger values or more than 15 decimals
    // are left to snprintf's rounding.
    if (a_nDecimals <= 15 && std::fabs(a_d) * scale < 9e15)
        rounded = std::round(a_d * scale) / scale;
    std::snprintf(buf, sizeof buf, "%.*f", a_nDecimals, rounded);
    std::string text(buf);
    // The sign is set aside so that the zero test and the grouping see digits and the point alone.
    // -0.001 with 2 decimals arrives here as "-0.00" and loses its sign.
    bool bNeg = !text.empty() && text[0] == '-';
    if (bNeg)
        text.erase(0, 1);
    // "-0.00" prints as "0.00".
    if (bNeg && text.find_first_not_of("0.") == std::string::npos)
        bNeg = false;
    if (a_bGroup)
    {
        // Commas go in from the point leftwards, so the positions still to come do not shift:
        // 1234567.50 has 7 integer digits and gets commas at 4 and then 1, giving "1,234,567.50".
        const auto dot = text.find('.');
        int intLen = static_cast<int>(dot == std::string::npos ? text.size() : dot);
        for (int pos = intLen - 3; pos > 0; pos -= 3)
            text.insert(static_cast<size_t>(pos), 1, ',');
    }
    if (bNeg)
        a_out += '-';
    a_out += text;
}

// Uses std::to_chars without a precision, which gives the shortest text that reads back as the
// same value. The flag matters because FormatArg widens a float to double: 0.1f must be narrowed
// again to print "0.1" and not the long digits of its double value.
void _AppendShortest(std::string& a_out, double a_d, bool a_bFloat)
{
    if (!std::isfinite(a_d))
    {
        a_out += std::isnan(a_d) ? "NaN" : (a_d > 0 ? "Infinity" : "-Infinity");
        return;
    }
    char buf[64];
    std::to_chars_result r = a_bFloat ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(a_d))
                                      : std::to_chars(buf, buf + sizeof buf, a_d);
    std::string text(buf, r.ptr);
    // The invariant culture writes exponents as "E+20" / "E-05".
    const auto e = text.find('e');
    // Splits the text at the exponent and rebuilds it: "1e-05" gives mantissa "1", sign '-' and
    // digits "05", joined as "1E-05". Text without an exponent passes through unchanged.
    if (e != std::string::npos)
    {
        std::string mant = text.substr(0, e);
        std::string ex = text.substr(e + 1);
        char sign = '+';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+'))
        {
            sign = ex[0];
            ex.erase(0, 1);
        }
        while (ex.size() < 2)
            ex.insert(0, 1, '0');
        text = mant + "E" + sign + ex;
    }
    a_out += text;
}

// Gives a_nDefault for an empty text and -1 for a non-digit or a number above 99. Checking the
// limit after each digit also keeps n from overflowing on a long run of digits.
int _ParsePrecision(std::string_view a_s, int a_nDefault)
{
    if (a_s.empty())
        return a_nDefault;
    int n = 0;
    for (char c : a_s)
    {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
        if (n > 99)
            return -1;
    }
    return n;
}

// Bool, null and string arguments are not numbers, so AppendFormatted ignores a format string
// given for them.
bool _IsNumber(const FormatArg& a)
{
    using K = FormatArg::Kind;
    return a.kind == K::Int || a.kind == K::UInt || a.kind == K::Float || a.kind == K::Double;
}

// Call it only after _IsNumber, since the default branch reads the union as a double, which holds
// for Float and Double alone. Integers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
double _AsDouble(const FormatArg& a)
{
    using K = FormatArg::Kind;
    switch (a.kind)
    {
    case K::Int:
        return static_cast<double>(a.i);
    case K::UInt:
        return static_cast<double>(a.u);
    default:
        return a.d;
    }
}

// The text used without a format string, and the fallback when a format does not suit the value.
// Null adds nothing.
void _AppendDefault(std::string& a_out, const FormatArg& a)
{
    using K = FormatArg::Kind;
    switch (a.kind)
    {
    case K::Null:
        break;
    case K::Bool:
        a_out += a.b ? "True" : "False";
        break;
    case K::Int:
        // Subtracting from 0 in unsigned arithmetic gives the magnitude without signed overflow,
        // even for the lowest int64 value.
        _AppendInt(a_out, a.i < 0, a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i), 0,
                   false);
        break;
    case K::UInt:
        _AppendInt(a_out, false, a.u, 0, false);
        break;
    case K::Float:
        _AppendShortest(a_out, a.d, true);
        break;
    case K::Double:
        _AppendShortest(a_out, a.d, false);
        break;
    case K::String:
        a_out += a.s;
        break;
    }
}

// A custom pattern made of '0', '#', ',' and one '.' (for example "0.00", "#,##0", "000").
bool _AppendCustom(std::string& a_out, double a_d, std::string_view a_spec)
{
    int nIntZeros = 0, nDecimals = 0;
    bool bDot = false, bGroup = false;
    // "#,##0.00" yields one integer zero, two decimals and grouping. An unexpected character, a
    // second point or a comma after the point ends the scan before a_out is touched, so the caller
    // can still append the default text.
    for (char c : a_spec)
    {
        if (c == '0')
            bDot ? ++nDecimals : ++nIntZeros;
        else if (c == '#')
            ;
        else if (c == ',' && !bDot)
            bGroup = true;
        else if (c == '.' && !bDot)
            bDot = true;
        else
            return false;
    }
    std::string text;
    // Grouping is off here because zero padding must come first: 5 with "0,000" is padded to
    // "0005" and only then becomes "0,005".
    _AppendFixed(text, a_d, nDecimals, false);
    const bool bNeg = !text.empty() && text[0] == '-';
    if (bNeg)
        text.erase(0, 1);
    auto dot = text.find('.');
    std::string intPart = text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot);
    // A pattern with no '0' before the point drops a lone zero: 0.5 with "#.00" gives ".50", and 0
    // with "#" gives no text.
    if (intPart == "0" && nIntZeros == 0)
        intPart.clear();
    while (static_cast<int>(intPart.size()) < nIntZeros)
        intPart.insert(0, 1, '0');
    if (bGroup)
        for (int pos = static_cast<int>(intPart.size()) - 3; pos > 0; pos -= 3)
            intPart.insert(static_cast<size_t>(pos), 1, ',');
    if (bNeg)
        a_out += '-';
    a_out += intPart;
    a_out += frac;
    return true;
}

} // namespace

// Tries the format in three steps: a standard letter with optional digits, then a custom pattern,
// then the default text. An unusable format therefore still prints the value. Text is appended, so
// what a_out already holds stays.
void AppendFormatted(std::string& a_out, const FormatArg& a, std::string_view a_spec)
{
    using K = FormatArg::Kind;
    if (a_spec.empty() || !_IsNumber(a))
    {
        _AppendDefault(a_out, a);
        return;
    }
    const char f = a_spec[0];
    // The upper-case letter selects the format, while f keeps the case as written for the hex
    // digits and the exponent letter.
    const char upper = static_cast<char>(f >= 'a' && f <= 'z' ? f - 32 : f);
    const bool bIntegral = a.kind == K::Int || a.kind == K::UInt;
    // -2 means no precision was given and lets each format choose its own default; -1 means the
    // rest is not a precision. "F2" gives 2, "F" gives -2, and "0.00" gives -1 and goes on to the
    // custom pattern. "000" parses as 0 but fails the letter test, so it is custom too.
    const int prec = _ParsePrecision(a_spec.substr(1), -2);
    const bool bStandard = prec != -1 && (upper == 'D' || upper == 'F' || upper == 'N' || upper == 'X' ||
                                          upper == 'E' || upper == 'P' || upper == 'G' || upper == 'R');
    if (!bStandard)
    {
        if (!_AppendCustom(a_out, _AsDouble(a), a_spec))
            _AppendDefault(a_out, a);
        return;
    }
    switch (upper)
    {
    case 'D':
        // D and X need an integer; a floating value leaves the switch and gets its default text.
        if (!bIntegral)
            break;
        if (a.kind == K::Int)
            _AppendInt(a_out, a.i < 0, a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i),
                       prec < 0 ? 0 : prec, false);
        else
            _AppendInt(a_out, false, a.u, prec < 0 ? 0 : prec, false);
        return;
    case 'X':
    {
        if (!bIntegral)
            break;
        // A negative value is written as its 64-bit two's complement. FormatArg has already
        // widened smaller integers, so an int of -1 gives 16 hex digits.
        const uint64_t v = a.kind == K::Int ? static_cast<uint64_t>(a.i) : a.u;
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
        std::string hex(buf, r.ptr);
        if (f == 'X')
            for (auto& c : hex)
                c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
        // Padding only lengthens: 255 with "X4" gives "00FF", and a longer number is not cut.
        if (prec > 0 && static_cast<int>(hex.size()) < prec)
            hex.insert(0, static_cast<size_t>(prec) - hex.size(), '0');
        a_out += hex;
        return;
    }
    case 'F':
        _AppendFixed(a_out, _AsDouble(a), prec < 0 ? 2 : prec, false);
        return;
    case 'N':
        _AppendFixed(a_out, _AsDouble(a), prec < 0 ? 2 : prec, true);
        return;
    case 'P':
        _AppendFixed(a_out, _AsDouble(a) * 100.0, prec < 0 ? 2 : prec, false);
        a_out += " %";
        return;
    case 'E':
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", prec < 0 ? 6 : prec, _AsDouble(a));
        std::string text(buf);
        const auto e = text.find('e');
        if (e != std::string::npos)
        {
            // Skips the 'e' and its sign, then pads the exponent to three digits: 1234.5 with "E2"
            // is printed as "1.23e+03" and becomes "1.23E+003".
            std::string ex = text.substr(e + 2);
            while (ex.size() < 3)
                ex.insert(0, 1, '0');
            text = text.substr(0, e) + (f == 'e' ? "e" : "E") + text[e + 1] + ex;
        }
        a_out += text;
        return;
    }
    default: // G, R
        break;
    }
    _AppendDefault(a_out, a);
}

// Walks the format once, taking an escaped brace, a plain run or an item per turn, and clears
// a_out on each failure so no partial text remains. No argument may borrow its string from a_out,
// because clearing and appending change that buffer.
bool FormatComposite(std::string_view a_fmt, std::span<const FormatArg> a_args, std::string& a_out)
{
    a_out.clear();
    a_out.reserve(a_fmt.size() + 16 * a_args.size());
    const size_t n = a_fmt.size();
    size_t i = 0;
    while (i < n)
    {
        const char c = a_fmt[i];
        // Items consume their own closing brace, so one met here must be half of "}}"; a single
        // one is malformed.
        if (c == '}')
        {
            if (i + 1 < n && a_fmt[i + 1] == '}')
            {
                a_out += '}';
                i += 2;
                continue;
            }
            a_out.clear();
            return false;
        }
        if (c != '{')
        {
            // Copy a run of plain characters at once.
            size_t j = i;
            while (j < n && a_fmt[j] != '{' && a_fmt[j] != '}')
                ++j;
            a_out.append(a_fmt.data() + i, j - i);
            i = j;
            continue;
        }
        if (i + 1 < n && a_fmt[i + 1] == '{')
        {
            a_out += '{';
            i += 2;
            continue;
        }
        // An item: {index[,alignment][:format]}
        size_t j = i + 1;
        while (j < n && a_fmt[j] == ' ')
            ++j;
        size_t index = 0;
        bool bDigits = false;
        while (j < n && a_fmt[j] >= '0' && a_fmt[j] <= '9')
        {
            index = index * 10 + static_cast<size_t>(a_fmt[j] - '0');
            bDigits = true;
            // Stops before the index can overflow. The digit left unread makes the item fail at
            // the latest at the closing-brace test.
            if (index > 1000000)
                break;
            ++j;
        }
        while (j < n && a_fmt[j] == ' ')
            ++j;
        // Also refuses items without a number, such as "{}" or "{name}".
        if (!bDigits || index >= a_args.size())
        {
            a_out.clear();
            return false;
        }
        int align = 0;
        if (j < n && a_fmt[j] == ',')
        {
            ++j;
            while (j < n && a_fmt[j] == ' ')
                ++j;
            bool bNeg = false;
            if (j < n && a_fmt[j] == '-')
            {
                bNeg = true;
                ++j;
            }
            bool bAlignDigits = false;
            while (j < n && a_fmt[j] >= '0' && a_fmt[j] <= '9')
            {
                align = align * 10 + (a_fmt[j] - '0');
                bAlignDigits = true;
                // Bounds the padding one item can ask for and keeps align from overflowing.
                if (align > 100000)
                {
                    a_out.clear();
                    return false;
                }
                ++j;
            }
            while (j < n && a_fmt[j] == ' ')
                ++j;
            // A comma must be followed by a width, so "{0,}" and "{0,-}" are malformed.
            if (!bAlignDigits)
            {
                a_out.clear();
                return false;
            }
            if (bNeg)
                align = -align;
        }
        std::string_view spec;
        if (j < n && a_fmt[j] == ':')
        {
            const size_t start = ++j;
            // The format string ends at the first brace of either kind; there is no escape inside
            // an item, and a '{' fails the test below.
            while (j < n && a_fmt[j] != '}' && a_fmt[j] != '{')
                ++j;
            spec = a_fmt.substr(start, j - start);
        }
        if (j >= n || a_fmt[j] != '}')
        {
            a_out.clear();
            return false;
        }
        ++j;
        // The value is written straight into a_out and measured by the growth in size, which
        // avoids a temporary string. Width counts bytes, so a non-ASCII UTF-8 character takes more
        // than one.
        const size_t before = a_out.size();
        AppendFormatted(a_out, a_args[index], spec);
        const size_t width = a_out.size() - before;
        const size_t want = static_cast<size_t>(align < 0 ? -align : align);
        if (width < want)
        {
            // A positive alignment pads on the left: 42 with "{0,5}" gets three spaces before it,
            // and with "{0,-5}" three after it.
            if (align > 0)
                a_out.insert(before, want - width, ' ');
            else
                a_out.append(want - width, ' ');
        }
        i = j;
    }
    return true;
}

// Lets error paths such as IndexedSet's report something even when text and arguments disagree:
// "{1}" with one argument comes back as "{1}".
std::string FormatOrRaw(std::string_view a_fmt, std::span<const FormatArg> a_args)
{
    std::string out;
    if (!FormatComposite(a_fmt, a_args, out))
        return std::string(a_fmt);
    return out;
}

} // namespace cs
