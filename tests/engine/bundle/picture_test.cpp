// Pictures, sprites, sprite atlases and the late-binding atlas request.
#include "bundle_test_util.h"

#include "engine/bundle/bundle_store.h"
#include "engine/bundle/picture.h"

#include <gtest/gtest.h>

namespace
{

using namespace bundle_test;
using engine::AssetKind;
using engine::AssetType;

// Loads a picture and a sprite atlas through the store, then gives the decoders bad input
// directly, and last exercises the requests that ask for an atlas by tag. A sheet names its
// picture, which is looked up in the sheet's own folder: the store test supplies it as a second
// zip entry, the direct test through a callback. This sheet cuts an 8 x 4 picture into two 4 x 4
// halves.
const std::string kSheet = R"({"picture":"sheet.png","sprites":[
  {"name":"btn_ok","x":0,"y":0,"w":4,"h":4},
  {"name":"btn_no","x":4,"y":0,"w":4,"h":4,"pivotX":0,"pivotY":1}]})";

TEST(BundlePictures, DecodesPicturesSpritesAndAtlases)
{
    ScratchDir dir;
    WriteFile(dir.Path() / "media/ui/icons/atlas.bundle",
              ZipBytes({{"Assets/Media/UI/Icons/Atlas/sheet.png", PngBytes(8, 4, 0x11223344u)},
                        {"Assets/Media/UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas", kSheet}}));
    engine::BundleStore store({dir.Path(), dir.Path() / "none", 1});
    engine::Bundle* b = store.OpenBundle("media/ui/icons/atlas.bundle");
    ASSERT_NE(b, nullptr);
    auto* pic = dynamic_cast<engine::Picture*>(b->LoadAsset("Assets/Media/UI/Icons/Atlas/sheet.png"));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->GetWidth(), 8);
    EXPECT_EQ(pic->GetHeight(), 4);
    const auto& px = pic->GetPixels()->arrRgba;
    // 8 x 4 pixels at four bytes each make 128 bytes, with no padding between rows.
    ASSERT_EQ(px.size(), 8u * 4u * 4u);
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    std::string err;
    auto* atlas = dynamic_cast<engine::SpriteAtlas*>(
        b->LoadAsset("Assets/Media/UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas",
                     AssetType::Of(AssetKind::SpriteAtlas), &err));
    ASSERT_NE(atlas, nullptr) << err;
    // The sheet has no tag field, so the tag has to come from the asset's file name without folder
    // and suffix.
    EXPECT_EQ(atlas->GetTag(), "UI_Icons_Atlas");
    EXPECT_EQ(atlas->GetSpriteCount(), 2u);
    engine::Sprite* no = atlas->GetSprite("btn_no");
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(no->GetRect(), (engine::SpriteRect{4, 0, 4, 4}));
    EXPECT_EQ(no->GetPivotY(), 1.0f);
    EXPECT_EQ(atlas->GetSprite("BTN_NO"), nullptr) << "sprite names match exactly";
    EXPECT_EQ(no->GetPixels(), atlas->GetSprite("btn_ok")->GetPixels())
        << "an atlas's sprites share its pixels";
    // The shared pixels are the whole sheet, 8 wide, and not a 4-wide cut. A sprite's rect is
    // therefore needed to find its part of them.
    EXPECT_EQ(no->GetPixels()->nWidth, 8);
}

TEST(BundlePictures, RefusesBadPicturesAndSheets)
{
    const std::string png = PngBytes(8, 4);
    // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also damages the chunk before
    // it and not just the end marker.
    std::string truncated = png.substr(0, png.size() - 20);
    // Plays the part of the bundle when the decoder asks for the sheet's picture. It answers only
    // to "F/sheet.png", which is "sheet.png" placed in the folder of "F/t.spriteatlas"; another
    // name fails with a message.
    const auto sibling = [&](std::string_view a_n, std::string& a_out, std::string& a_err)
    {
        if (a_n != "F/sheet.png")
        {
            a_err = "no " + std::string(a_n);
            return false;
        }
        a_out = png;
        return true;
    };
    struct Case
    {
        const char* label;
        std::string sheet;
    };
    // The rects are judged against the 8 x 4 picture: in "outside", x 6 plus w 4 reaches 10 and
    // passes the width of 8. The width in "huge" does not fit a 32-bit integer, so it must be
    // refused and not wrapped into a small value.
    const Case sheets[] = {
        {"not an object", "[]"},
        {"no sprites", R"({"picture":"sheet.png"})"},
        {"picture elsewhere", R"({"picture":"../sheet.png","sprites":[]})"},
        {"picture in sub-folder", R"({"picture":"sub/sheet.png","sprites":[]})"},
        {"missing picture", R"({"picture":"other.png","sprites":[]})"},
        {"outside", R"({"picture":"sheet.png","sprites":[{"name":"a","x":6,"y":0,"w":4,"h":4}]})"},
        {"negative", R"({"picture":"sheet.png","sprites":[{"name":"a","x":-1,"y":0,"w":4,"h":4}]})"},
        {"huge", R"({"picture":"sheet.png","sprites":[{"name":"a","x":0,"y":0,"w":99999999999,"h":4}]})"},
        {"empty", R"({"picture":"sheet.png","sprites":[{"name":"a","x":0,"y":0,"w":0,"h":4}]})"},
        {"twice", R"({"picture":"sheet.png","sprites":[{"name":"a","x":0,"y":0,"w":1,"h":1},
                    {"name":"a","x":1,"y":0,"w":1,"h":1}]})"},
        {"bad pivot",
         R"({"picture":"sheet.png","sprites":[{"name":"a","x":0,"y":0,"w":1,"h":1,"pivotX":"c"}]})"},
    };
    for (const auto& c : sheets)
    {
        std::string err;
        EXPECT_EQ(engine::bundle::DecodeSpriteAtlas("F/t.spriteatlas", c.sheet, sibling, err), nullptr)
            << c.label;
        EXPECT_FALSE(err.empty()) << c.label;
    }
    for (const std::string& bytes : {std::string("not a png"), truncated, std::string()})
    {
        std::string err;
        EXPECT_EQ(engine::bundle::DecodePicture("p.png", bytes, false, err), nullptr);
        EXPECT_FALSE(err.empty());
    }
}

TEST(BundlePictures, LateBindingAtlasRequestAsksSubscribersInTurn)
{
    std::vector<std::unique_ptr<engine::Sprite>> none;
    engine::SpriteAtlas atlas("UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas", "UI_Icons_Atlas", std::move(none));
    EXPECT_EQ(engine::SpriteAtlasRequests::Request("UI_Icons_Atlas"), nullptr) << "no subscriber, no atlas";
    std::vector<std::string> asked;
    // This subscriber never calls the callback. That counts as no answer, and the request moves on
    // to the next subscriber.
    const int silent = engine::SpriteAtlasRequests::Subscribe(
        [&](const std::string& a_tag, const engine::SpriteAtlasRequests::Callback&)
        { asked.push_back("silent:" + a_tag); });
    const int knows = engine::SpriteAtlasRequests::Subscribe(
        [&](const std::string& a_tag, const engine::SpriteAtlasRequests::Callback& a_cb)
        {
            asked.push_back("knows:" + a_tag);
            // Answering null is allowed as well, and leaves the request for "Other" without an
            // atlas.
            a_cb(a_tag == "UI_Icons_Atlas" ? &atlas : nullptr);
        });
    EXPECT_NE(silent, knows);
    EXPECT_EQ(engine::SpriteAtlasRequests::Request("UI_Icons_Atlas"), &atlas);
    EXPECT_EQ(engine::SpriteAtlasRequests::Request("Other"), nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"silent:UI_Icons_Atlas", "knows:UI_Icons_Atlas",
                                               "silent:Other", "knows:Other"}));
    // Subscriptions are held outside the test, and the lambdas refer to its locals. They must be
    // removed before the atlas and the list of asked tags go out of scope.
    engine::SpriteAtlasRequests::Unsubscribe(knows);
    engine::SpriteAtlasRequests::Unsubscribe(silent);
    EXPECT_EQ(engine::SpriteAtlasRequests::Request("UI_Icons_Atlas"), nullptr);
}

} // namespace
