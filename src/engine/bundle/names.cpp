// Bundle and asset names: case rules and the path checks applied to every name that comes from outside.
#include "engine/bundle/names.h"

namespace engine::bundle
{

// Folds and compares names, checks paths from outside, and builds bundle and asset names. Case
// folding touches only A to Z, without any locale, so UTF-8 bytes pass through unchanged.
// BundleNameOfMediaFolder gives names already in the form NormalizeBundleName produces, so both
// lead to the same key. The functions hold no state, and the name builders do not check paths
// themselves.
std::string LowerAscii(std::string_view a_str)
{
    std::string out(a_str);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EndsWith(std::string_view a_str, std::string_view a_suffix)
{
    // The size test comes first because the unsigned subtraction would wrap for a string shorter
    // than the suffix.
    return a_str.size() >= a_suffix.size() && a_str.substr(a_str.size() - a_suffix.size()) == a_suffix;
}

bool EqualsIgnoreCaseAscii(std::string_view a_a, std::string_view a_b)
{
    if (a_a.size() != a_b.size())
        return false;
    for (size_t i = 0; i < a_a.size(); ++i)
    {
        char x = a_a[i], y = a_b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace
{
bool _Refuse(std::string* a_strWhy, const char* a_text)
{
    if (a_strWhy)
        *a_strWhy = a_text;
    return false;
}
} // namespace

bool IsSafeRelativePath(std::string_view a_path, std::string* a_strWhy)
{
    if (a_path.empty())
        return _Refuse(a_strWhy, "empty path");
    if (a_path.size() > kMaxNameLength)
        return _Refuse(a_strWhy, "path too long");
    if (a_path.front() == '/')
        return _Refuse(a_strWhy, "absolute path");
    for (const char c : a_path)
    {
        // Plain char may be signed, and UTF-8 bytes would then be negative and fall under the
        // control-character test.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\')
            return _Refuse(a_strWhy, "backslash in path");
        if (c == ':')
            return _Refuse(a_strWhy, "colon in path");
        if (u < 0x20 || u == 0x7f)
            return _Refuse(a_strWhy, "control character in path");
    }
    size_t start = 0;
    // The loop also runs with start equal to the size, which catches a trailing slash: for "a/"
    // start becomes 2, the last part is empty and the path is refused.
    while (start <= a_path.size())
    {
        const size_t slash = a_path.find('/', start);
        const size_t end = slash == std::string_view::npos ? a_path.size() : slash;
        const std::string_view part = a_path.substr(start, end - start);
        if (part.empty())
            return _Refuse(a_strWhy, "empty path component");
        if (part == "." || part == "..")
            return _Refuse(a_strWhy, "relative path component");
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

// "UI/Main.BUNDLE" becomes "ui/main.bundle", while "Linux" keeps its capital.
std::string NormalizeBundleName(std::string_view a_strName)
{
    if (a_strName.size() >= kBundleSuffix.size() &&
        EqualsIgnoreCaseAscii(a_strName.substr(a_strName.size() - kBundleSuffix.size()), kBundleSuffix))
        return LowerAscii(a_strName);
    return std::string(a_strName);
}

std::string BundleNameOfMediaFolder(std::string_view a_strFolder)
{
    std::string name = LowerAscii(kMediaFolder);
    if (!a_strFolder.empty())
        name += "/" + LowerAscii(a_strFolder);
    name += kBundleSuffix;
    return name;
}

// An empty path gives an empty name, not the bare folder prefix.
std::string MediaPathToAssetName(std::string_view a_strMediaPath)
{
    if (a_strMediaPath.empty())
        return {};
    return "Assets/" + std::string(kMediaFolder) + "/" + std::string(a_strMediaPath);
}

} // namespace engine::bundle
