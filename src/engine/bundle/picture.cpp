// PNG decoding (stb_image, PNG only, from memory), sprite sheets, and the late-binding atlas request.
#include "engine/bundle/picture.h"

#include "engine/bundle/names.h"

#include <algorithm>
#include <cmath>
#include <set>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// stb_image applies this limit to width and height while reading the header. It must be defined
// before the include, which otherwise sets its own larger default.
#define STBI_MAX_DIMENSIONS 8192
#include <stb/stb_image.h>

namespace engine
{

// Decodes PNG bytes and JSON sprite sheets into pictures, sprites and atlases, and lets
// subscribers supply an atlas by tag. PNG bytes pass through _CheckChunks and _DecodePng into a
// shared, read-only pixel block; a sheet reads its picture through the sibling reader and cuts
// sprites from that one block. The finished atlas finds a sprite by exact name in a linear search.
// The subscriber list is process-wide and has no lock, so its three functions belong on one
// thread; the decoders do not touch it.
Sprite* SpriteAtlas::GetSprite(std::string_view a_strName) const
{
    for (const auto& s : m_arrSprites)
        if (s->GetName() == a_strName)
            return s.get();
    return nullptr;
}

namespace
{
struct Subscriber
{
    int nId;
    SpriteAtlasRequests::Handler handler;
};
// A function-local static is built on first use, so even another file's static initialiser can
// subscribe.
std::vector<Subscriber>& _Subscribers()
{
    static std::vector<Subscriber> s_list;
    return s_list;
}
// Ids count upwards and are not reused after Unsubscribe, so a stale id does not remove a later
// subscriber.
int g_nNextId = 1;
} // namespace

int SpriteAtlasRequests::Subscribe(Handler a_handler)
{
    _Subscribers().push_back({g_nNextId, std::move(a_handler)});
    return g_nNextId++;
}

void SpriteAtlasRequests::Unsubscribe(int a_nId)
{
    auto& list = _Subscribers();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Subscriber& s) { return s.nId == a_nId; }),
               list.end());
}

// Handlers are asked in the order they subscribed, and the first to give a non-null atlas ends the
// walk. One unsubscribed during the walk is still called from the copy; one added is first asked
// at the next request.
SpriteAtlas* SpriteAtlasRequests::Request(const std::string& a_strTag)
{
    // A handler may subscribe or unsubscribe while it runs; walk a copy.
    const auto list = _Subscribers();
    for (const auto& s : list)
    {
        SpriteAtlas* found = nullptr;
        // The callback writes to a local of this loop, so a handler must answer before it returns
        // and must not keep the callback. A null answer counts as none.
        s.handler(a_strTag,
                  [&found](SpriteAtlas* a_atlas)
                  {
                      if (!found)
                          found = a_atlas;
                  });
        if (found)
            return found;
    }
    return nullptr;
}

namespace bundle
{

// The slash is kept so that a file name can be appended directly: "a/b/sheet" gives "a/b/", and a
// name without a folder gives "".
std::string FolderOf(std::string_view a_strName)
{
    const size_t slash = a_strName.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(a_strName.substr(0, slash + 1));
}

namespace
{
// Checks the chunk layout before the decoder sees it: every chunk must fit inside the file (the decoder
// would otherwise reserve what a hostile length claims), and zero-length IDAT chunks, which carry no data but
// make the decoder copy from a null buffer, are dropped. Other chunks are kept byte for byte.
bool _CheckChunks(std::string_view a_bytes, std::string& a_out, std::string& a_err)
{
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (a_bytes.substr(0, kSignature.size()) != kSignature)
    {
        a_err = "not a PNG picture";
        return false;
    }
    a_out.assign(kSignature);
    size_t pos = kSignature.size();
    while (pos < a_bytes.size())
    {
        // A chunk has 12 bytes besides its data: a 4-byte length, a 4-byte type and a 4-byte
        // checksum.
        if (a_bytes.size() - pos < 12)
        {
            a_err = "damaged PNG picture: a chunk is cut short";
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(a_bytes.data() + pos);
        const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
        // At least 12 bytes remain here, so the subtraction cannot wrap; with 20 left, a length of
        // 8 fits and 9 is refused. Adding len to pos instead could overflow a 32-bit size_t.
        if (len > a_bytes.size() - pos - 12)
        {
            a_err = "damaged PNG picture: a chunk runs past the end of the file";
            return false;
        }
        const std::string_view type = a_bytes.substr(pos + 4, 4);
        if (!(len == 0 && type == "IDAT"))
            a_out.append(a_bytes.substr(pos, len + 12));
        pos += len + 12;
        // Bytes after IEND are left out of the copy. Data that stops without an IEND still returns
        // true and is left to the decoder.
        if (type == "IEND")
            break;
    }
    return true;
}

std::shared_ptr<const PixelData> _DecodePng(std::string_view a_bytes, std::string& a_err)
{
    std::string png;
    if (!_CheckChunks(a_bytes, png, a_err))
        return nullptr;
    // stb_image takes the length as an int, so a larger size must be refused before the cast.
    if (png.size() > static_cast<size_t>(INT32_MAX))
    {
        a_err = "picture file too large";
        return nullptr;
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(png.data());
    const int len = static_cast<int>(png.size());
    int w = 0, h = 0, comp = 0;
    // This call reads only the header information, so an oversized picture is refused before
    // memory for its pixels is reserved.
    if (!stbi_info_from_memory(data, len, &w, &h, &comp))
    {
        a_err = std::string("not a PNG picture: ") + stbi_failure_reason();
        return nullptr;
    }
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide)
    {
        a_err = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " is beyond " +
                std::to_string(kMaxPictureSide) + " pixels a side";
        return nullptr;
    }
    // The final 4 asks for RGBA whatever the file holds. comp still receives the file's own
    // channel count, so the copy below multiplies by 4 and not by comp: a 2x3 picture takes 24
    // bytes.
    stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
    if (!pixels)
    {
        a_err = std::string("damaged PNG picture: ") + stbi_failure_reason();
        return nullptr;
    }
    auto out = std::make_shared<PixelData>();
    out->nWidth = w;
    out->nHeight = h;
    out->arrRgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(pixels);
    return out;
}

// The folder is cut off first, so a dot in it does not count. Only the last extension goes:
// "ui/icons.sheet.json" gives "icons.sheet".
std::string _StemOf(std::string_view a_strName)
{
    const size_t slash = a_strName.rfind('/');
    std::string_view file = slash == std::string_view::npos ? a_strName : a_strName.substr(slash + 1);
    const size_t dot = file.rfind('.');
    return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

// A missing key fails, and so does 12.0, which is not stored as an integer. An unsigned value
// beyond the int64 range converts to a negative one and is refused by the range test.
bool _Int(const nlohmann::json& a_obj, const char* a_key, int& a_out)
{
    auto it = a_obj.find(a_key);
    if (it == a_obj.end() || !it->is_number_integer())
        return false;
    const auto v = it->get<int64_t>();
    if (v < 0 || v > kMaxPictureSide)
        return false;
    a_out = static_cast<int>(v);
    return true;
}

// Unlike _Int, a missing key succeeds and leaves the caller's default in a_out. Pivots outside the
// sprite are allowed, up to 16 either way.
bool _Pivot(const nlohmann::json& a_obj, const char* a_key, float& a_out)
{
    auto it = a_obj.find(a_key);
    if (it == a_obj.end())
        return true;
    if (!it->is_number())
        return false;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < -16 || v > 16)
        return false;
    a_out = static_cast<float>(v);
    return true;
}
} // namespace

std::unique_ptr<Asset> DecodePicture(const std::string& a_strName, std::string_view a_bytes, bool a_bAsSprite,
                                     std::string& a_err)
{
    auto pixels = _DecodePng(a_bytes, a_err);
    if (!pixels)
        return nullptr;
    if (a_bAsSprite)
    {
        // The size is read before pixels is moved from in the next statement, which leaves the
        // pointer null.
        const SpriteRect rect{0, 0, pixels->nWidth, pixels->nHeight};
        return std::make_unique<Sprite>(a_strName, std::move(pixels), rect);
    }
    return std::make_unique<Picture>(a_strName, std::move(pixels));
}

std::unique_ptr<Asset> DecodeSpriteAtlas(const std::string& a_strName, std::string_view a_bytes,
                                         const SiblingReader& a_sibling, std::string& a_err)
{
    nlohmann::json doc;
    if (!ParseJson(a_bytes, doc, a_err))
        return nullptr;
    if (!doc.is_object() || !doc.contains("picture") || !doc["picture"].is_string() ||
        !doc.contains("sprites") || !doc["sprites"].is_array())
    {
        a_err = "a sprite sheet is an object with a \"picture\" name and a \"sprites\" list";
        return nullptr;
    }
    const std::string picture = doc["picture"].get<std::string>();
    std::string why;
    // The path check alone would accept subfolders; the slash test keeps the picture beside its
    // sheet.
    if (!IsSafeRelativePath(picture, &why) || picture.find('/') != std::string::npos)
    {
        a_err = "sheet picture \"" + picture.substr(0, 200) + "\" is not a file name in the sheet's folder";
        return nullptr;
    }
    // Calling an empty std::function throws, so a missing reader is turned into an ordinary error
    // first.
    if (!a_sibling)
    {
        a_err = "no bundle to read the sheet picture from";
        return nullptr;
    }
    std::string bytes;
    if (!a_sibling(FolderOf(a_strName) + picture, bytes, a_err))
        return nullptr;
    auto pixels = _DecodePng(bytes, a_err);
    if (!pixels)
    {
        a_err = picture + ": " + a_err;
        return nullptr;
    }
    const auto& list = doc["sprites"];
    if (list.size() > kMaxSheetSprites)
    {
        a_err = "too many sprites in a sheet";
        return nullptr;
    }
    std::vector<std::unique_ptr<Sprite>> sprites;
    std::set<std::string> names;
    for (const auto& s : list)
    {
        SpriteRect r;
        // The defaults are set afresh for each sprite, so one without pivots gets the centre and
        // not its predecessor's values.
        float px = 0.5f, py = 0.5f;
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string() || !_Int(s, "x", r.x) ||
            !_Int(s, "y", r.y) || !_Int(s, "w", r.w) || !_Int(s, "h", r.h) || !_Pivot(s, "pivotX", px) ||
            !_Pivot(s, "pivotY", py))
        {
            a_err = "a sheet sprite has a \"name\" and whole-pixel \"x\", \"y\", \"w\", \"h\"";
            return nullptr;
        }
        const std::string name = s["name"].get<std::string>();
        // A sprite may touch the far edge: in a picture 8 wide, x 6 with w 2 ends at 8 and passes,
        // while w 3 ends at 9 and is refused.
        if (r.w == 0 || r.h == 0 || r.x + r.w > pixels->nWidth || r.y + r.h > pixels->nHeight)
        {
            a_err = "sprite \"" + name.substr(0, 200) + "\" lies outside its picture";
            return nullptr;
        }
        // GetSprite returns the first match, so a second sprite of the same name could not be
        // reached by name.
        if (!names.insert(name).second)
        {
            a_err = "sprite \"" + name.substr(0, 200) + "\" appears twice";
            return nullptr;
        }
        // pixels is passed without a move because the next sprite needs it too.
        sprites.push_back(std::make_unique<Sprite>(name, pixels, r, px, py));
    }
    return std::make_unique<SpriteAtlas>(a_strName, _StemOf(a_strName), std::move(sprites));
}

} // namespace bundle
} // namespace engine
