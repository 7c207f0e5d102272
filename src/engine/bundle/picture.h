// Pictures (decoded PNG), sprites over them, sprite atlases (a PNG plus a JSON sheet) and the late-binding
// atlas request through which code that meets an atlas tag asks whoever subscribed for the atlas.
#pragma once

#include "engine/bundle/asset.h"
#include "engine/bundle/decode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine
{

// Bounds on a picture.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr size_t kMaxSheetSprites = 16384;

// Decoded pixels: RGBA, 8 bits a channel, rows top to bottom. Shared by a picture and its sprites.
struct PixelData
{
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> arrRgba;
};

class Picture final : public Asset
{
public:
    Picture(std::string a_strName, std::shared_ptr<const PixelData> a_pixels)
        : Asset(AssetKind::Picture, std::move(a_strName)), m_pixels(std::move(a_pixels))
    {
    }
    int GetWidth() const { return m_pixels->nWidth; }
    int GetHeight() const { return m_pixels->nHeight; }
    const std::shared_ptr<const PixelData>& GetPixels() const { return m_pixels; }

private:
    std::shared_ptr<const PixelData> m_pixels;
};

struct SpriteRect
{
    int x = 0, y = 0, w = 0, h = 0; // in pixels, from the picture's top-left corner
    bool operator==(const SpriteRect&) const = default;
};

// A rectangle of a picture with a pivot (0..1 of the rectangle, 0.5/0.5 by default).
class Sprite final : public Asset
{
public:
    Sprite(std::string a_strName, std::shared_ptr<const PixelData> a_pixels, SpriteRect a_rect,
           float a_fPivotX = 0.5f, float a_fPivotY = 0.5f)
        : Asset(AssetKind::Sprite, std::move(a_strName)), m_pixels(std::move(a_pixels)), m_rect(a_rect),
          m_fPivotX(a_fPivotX), m_fPivotY(a_fPivotY)
    {
    }
    const SpriteRect& GetRect() const { return m_rect; }
    float GetPivotX() const { return m_fPivotX; }
    float GetPivotY() const { return m_fPivotY; }
    const std::shared_ptr<const PixelData>& GetPixels() const { return m_pixels; }

private:
    std::shared_ptr<const PixelData> m_pixels;
    SpriteRect m_rect;
    float m_fPivotX;
    float m_fPivotY;
};

// Named sprites over one picture. The tag is the atlas file's name without ".spriteatlas".
class SpriteAtlas final : public Asset
{
public:
    SpriteAtlas(std::string a_strName, std::string a_strTag, std::vector<std::unique_ptr<Sprite>> a_sprites)
        : Asset(AssetKind::SpriteAtlas, std::move(a_strName)), m_strTag(std::move(a_strTag)),
          m_arrSprites(std::move(a_sprites))
    {
    }
    const std::string& GetTag() const { return m_strTag; }
    size_t GetSpriteCount() const { return m_arrSprites.size(); }
    Sprite* GetSpriteAt(size_t a_n) const
    {
        return a_n < m_arrSprites.size() ? m_arrSprites[a_n].get() : nullptr;
    }
    // The sprite of that exact name; null when the atlas has none. Sprites live as long as the atlas.
    Sprite* GetSprite(std::string_view a_strName) const;

private:
    std::string m_strTag;
    std::vector<std::unique_ptr<Sprite>> m_arrSprites;
};

// The late-binding atlas request. Code that meets a sprite referenced by atlas tag calls Request; each
// subscriber in turn may answer by calling the callback with the atlas (or null). Main thread only.
class SpriteAtlasRequests
{
public:
    using Callback = std::function<void(SpriteAtlas* a_atlas)>;
    using Handler = std::function<void(const std::string& a_strTag, const Callback& a_callback)>;

    // Returns an id for Unsubscribe (never 0).
    static int Subscribe(Handler a_handler);
    static void Unsubscribe(int a_nId);
    // Asks the subscribers for the atlas of a tag. The first non-null answer is the result; null when no one
    // subscribed or no one knew the tag.
    static SpriteAtlas* Request(const std::string& a_strTag);
};

namespace bundle
{
// A PNG as a picture, or (a_bAsSprite) as one sprite covering it whole.
std::unique_ptr<Asset> DecodePicture(const std::string& a_strName, std::string_view a_bytes, bool a_bAsSprite,
                                     std::string& a_err);
// A sheet: {"picture": "<file in the same folder>.png", "sprites": [{"name", "x", "y", "w", "h",
// "pivotX", "pivotY"}]}; the picture is read through a_sibling.
std::unique_ptr<Asset> DecodeSpriteAtlas(const std::string& a_strName, std::string_view a_bytes,
                                         const SiblingReader& a_sibling, std::string& a_err);
// The folder part of an asset name ("a/b/c.png" gives "a/b/"; "c.png" gives "").
std::string FolderOf(std::string_view a_strName);
} // namespace bundle

} // namespace engine
