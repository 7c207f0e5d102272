// The pb module: round trips (absent fields, negative values, 64-bit, enums, nesting, maps, bytes), defaults,
// encode errors naming the field, malformed input and reloading a changed file.
#include "script_fixture.h"

#include <google/protobuf/descriptor.pb.h>

#include <fstream>
#include <sstream>

namespace d2test
{
namespace
{

// Drives the pb module from small script chunks and compares the text they return. The fixture
// loads the module and a descriptor file into a new VM for each test and leaves three globals
// there: pb, rt and enc_err. The test cases are rows of chunk and expected text. Check demands the
// whole text, while the tables of error messages look for a fragment of it. The last test also
// passes descriptor bytes through globals, so a chunk can load a set edited in C++.
struct Case
{
    const char* code;
    const char* expected;
};

class PbTest : public ScriptTest
{
protected:
    // Must run before any case, since the chunks use these globals. rt encodes a table and decodes
    // the bytes again, so it shows only what survived the wire. enc_err returns the error text of
    // an encode that has to fail; if the encode succeeds, its assert raises and the case fails.
    // Its type argument defaults to d2test.All.
    void SetUp() override
    {
        m_vm.DoString("pb = require('pb')\n"
                      "assert(pb.loadfile('" D2_TEST_PB "'))\n"
                      "function rt(t) return pb.decode('d2test.All', pb.encode('d2test.All', t)) end\n"
                      "function enc_err(t, ty) local ok, e = pcall(pb.encode, ty or 'd2test.All', t) "
                      "  assert(not ok) return e end");
    }
    // Eval applies tostring to the first result, so numbers, booleans and nil are all compared as
    // text. An error raised by a chunk comes back as text starting with "error: ", so it fails its
    // own row and the loop goes on.
    void Check(std::initializer_list<Case> a_cases)
    {
        for (const Case& c : a_cases)
            EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    }
};

TEST_F(PbTest, RoundTripsKeepWhatIsPresent)
{
    // Several rows join values into one string. The raw row holds the four bytes a, 0, b and 255,
    // so length 4 followed by byte(4) reads "4255"; a zero byte that ended the string would
    // shorten it. The items row joins the length 2 and the second id 2 into "22". An enum may be
    // given by name or number but comes back as its name, so 5 reads BLUE.
    Check({
        {"return next(rt({}))", "nil"},
        {"local t = rt({i32 = 0}) return t.i32", "0"}, // present though zero (proto2)
        {"local t = rt({i32 = -5, s32 = -7, i64 = -9, s64 = -2^40}) return t.i32 .. t.s32 .. t.i64 .. t.s64",
         "-5-7-9-1099511627776"},
        {"return rt({u32 = 2^32 - 1}).u32", "4294967295"},
        {"return rt({b = false}).b", "false"},
        {"return rt({d = 0.1}).d == 0.1", "true"},
        {"return rt({f = 0.5}).f", "0.5"},
        {"local r = rt({raw = 'a\\0b\\255'}).raw return #r .. r:byte(4)", "4255"},
        {"return rt({s = 'text'}).s", "text"},
        {"return rt({color = 'BLUE'}).color", "BLUE"},
        {"return rt({color = 5}).color", "BLUE"},
        {"return table.concat(rt({colors = {'RED', 5, 'GREEN'}}).colors, ',')", "RED,BLUE,GREEN"},
        {"local t = rt({inner = {id = 1, name = 'n'}}) return t.inner.id .. t.inner.name", "1n"},
        {"return table.concat(rt({nums = {3, 1, 2}}).nums, ',')", "3,1,2"},
        {"local t = rt({items = {{id = 1}, {id = 2}}}) return #t.items .. t.items[2].id", "22"},
        {"local t = rt({counts = {a = 1, b = 2}}) return t.counts.a + t.counts.b", "3"},
        {"return pb.decode('d2test.Req', pb.encode('d2test.Req', {id = 3})).id", "3"},
    });
}

TEST_F(PbTest, SixtyFourBitValuesAreNumbersOnlyWhenExact)
{
    // A Lua number is a double, exact for whole numbers up to 2^53. 9007199254740993 is 2^53 + 1,
    // so it has to come back as a 64-bit integer object, which tostring prints with LL or ULL. The
    // string '12' comes back without a suffix, as a plain number. The refusals sit at the range
    // ends: 2^63 fits fx but is one more than i64 can hold, and u64 takes no negative value,
    // whether number or string.
    Check({
        {"return type(rt({i64 = 2^53}).i64)", "number"},
        {"return type(rt({i64 = -2^53}).i64)", "number"},
        {"return tostring(rt({i64 = '9223372036854775807'}).i64)", "9223372036854775807LL"},
        {"return tostring(rt({i64 = '-9223372036854775808'}).i64)", "-9223372036854775808LL"},
        {"return tostring(rt({i64 = 9007199254740993LL}).i64)", "9007199254740993LL"},
        {"return tostring(rt({u64 = '18446744073709551615'}).u64)", "18446744073709551615ULL"},
        {"return tostring(rt({u64 = 18446744073709551615ULL}).u64)", "18446744073709551615ULL"},
        {"return tostring(rt({fx = 2^63}).fx)", "9223372036854775808ULL"},
        {"return rt({i64 = '12'}).i64", "12"},
        {"return enc_err({i64 = 2^63}):match('d2test.All.i64') ~= nil", "true"},
        {"return enc_err({u64 = -1}):match('d2test.All.u64') ~= nil", "true"},
        {"return enc_err({u64 = '-1'}):match('d2test.All.u64') ~= nil", "true"},
        {"return enc_err({i64 = 18446744073709551615ULL}):match('d2test.All.i64') ~= nil", "true"},
        {"return enc_err({i64 = '12x'}):match('d2test.All.i64') ~= nil", "true"},
    });
}

TEST_F(PbTest, DefaultsCoverTheAbsentFields)
{
    // Defaults are asked for separately because decode leaves absent fields out. A list such as
    // nums has no default and reads nil. The setmetatable row joins the two: rt({}) has no
    // with_default key, so the lookup falls through __index to the defaults table and gives 42.
    Check({
        {"return pb.defaults('d2test.All').with_default", "42"},
        {"return pb.defaults('d2test.All').color", "GREEN"},
        {"return pb.defaults('d2test.All').s", ""},
        {"return pb.defaults('d2test.All').nums", "nil"},
        {"local t = setmetatable(rt({}), {__index = pb.defaults('d2test.All')}) return t.with_default", "42"},
        {"return pb.hastype('d2test.Inner') and not pb.hastype('d2test.Nope')", "true"},
    });
}

TEST_F(PbTest, EncodeErrorsNameTheField)
{
    // The expected texts are fragments, so a row can pin just the path to the bad value: a dot for
    // a nested message, a 1-based index for a list (nums[2] is the 'a') and the key for a map.
    // 2^31 is one more than a signed 32-bit integer holds. In the Node row t.next is t itself, so
    // without the depth limit the encoder would never reach the end.
    const Case cases[] = {
        {"return enc_err({i32 = 'x'})", "field d2test.All.i32: expected a 32-bit integer, got string"},
        {"return enc_err({i32 = 1.5})", "field d2test.All.i32: expected a 32-bit integer, got number"},
        {"return enc_err({i32 = 2^31})", "field d2test.All.i32"},
        {"return enc_err({b = 1})", "field d2test.All.b: expected a boolean"},
        {"return enc_err({s = 1})", "field d2test.All.s: expected a string"},
        {"return enc_err({color = 'PINK'})", "field d2test.All.color: expected a value of d2test.Color"},
        {"return enc_err({color = 4})", "field d2test.All.color"},
        {"return enc_err({nope = 1})", "d2test.All has no field nope"},
        {"return enc_err({inner = {id = 'x'}})", "field d2test.All.inner.id"},
        {"return enc_err({inner = 3})", "field d2test.All.inner: expected a table of d2test.Inner"},
        {"return enc_err({nums = {1, 'a'}})", "field d2test.All.nums[2]"},
        {"return enc_err({counts = {a = 'x'}})", "field d2test.All.counts[a]"},
        {"return enc_err({[1] = 2})", "field names must be strings"},
        {"local t = {v = 1} t.next = t return enc_err(t, 'd2test.Node')", "nested deeper than 64 levels"},
        {"return enc_err({}, 'd2test.Req')", "d2test.Req is missing required fields: id"},
        {"return enc_err({}, 'nope.X')", "pb.encode: unknown message type nope.X"},
        {"return enc_err(5)", "pb.encode: the value of d2test.All must be a table"},
    };
    for (const Case& c : cases)
    {
        const std::string got = Eval(c.code);
        // The fragment may stand anywhere in the message, and a failure prints both the chunk and
        // the text it gave.
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.code << " gave " << got;
    }
}

TEST_F(PbTest, MalformedBytesGiveNilAndAMessage)
{
    // Bad bytes raise no error: decode returns nil and a message, and select(2, ...) picks the
    // message. The parentheses in the nil row keep only the first result. The backslash numbers
    // are Lua's decimal escapes, doubled for C++. Empty input is a valid d2test.All with nothing
    // set, but fails for d2test.Req, which requires id.
    const Case cases[] = {
        {"return select(2, pb.decode('d2test.All', '\\255'))", "malformed bytes for d2test.All"},
        {"return select(2, pb.decode('d2test.All', '\\82\\5ab'))", "malformed bytes"},   // truncated string
        {"return select(2, pb.decode('d2test.All', '\\8'))", "malformed bytes"},         // truncated varint
        {"return select(2, pb.decode('d2test.All', '\\0'))", "malformed bytes"},         // field number 0
        {"return select(2, pb.decode('d2test.All', '\\106\\2\\8'))", "malformed bytes"}, // bad nested length
        {"return select(2, pb.decode('d2test.Req', ''))", "d2test.Req is missing required fields: id"},
        {"return select(2, pb.decode('d2test.Req', '\\18\\1x'))", "missing required fields: id"},
        {"return (pb.decode('d2test.All', '\\255'))", "nil"},
        {"return type(pb.decode('d2test.All', ''))", "table"},
    };
    for (const Case& c : cases)
    {
        const std::string got = Eval(c.code);
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.code << " gave " << got;
    }
    // An argument of the wrong type is raised instead of returned, which is why the text carries
    // Eval's "error: " prefix.
    EXPECT_EQ(Eval("return pb.decode('d2test.All', 5)"),
              "error: pb.decode: the bytes of d2test.All must be a string");
}

TEST_F(PbTest, LoadingIsIdempotentButRefusesChangedFiles)
{
    std::ifstream in(D2_TEST_PB, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    google::protobuf::FileDescriptorSet set;
    // ASSERT ends the test here, because the edit below reaches into the first file of the parsed
    // set.
    ASSERT_TRUE(set.ParseFromString(bytes.str()));
    lua_State* L = m_vm.GetState();
    // The length is passed explicitly because descriptor bytes may contain zeros, where a C string
    // would end.
    lua_pushlstring(L, bytes.str().data(), bytes.str().size());
    lua_setglobal(L, "same");
    // Only a field name changes and the file keeps its own name, so the loader meets a known file
    // with other contents.
    set.mutable_file(0)->mutable_message_type(0)->mutable_field(0)->set_name("renamed");
    const std::string changed = set.SerializeAsString();
    lua_pushlstring(L, changed.data(), changed.size());
    lua_setglobal(L, "changed");
    // SetUp has already loaded the file, so loading "same" is a second load. The order matters:
    // the rt row comes last to show that the refused loads left the registered types usable.
    Check({
        {"return pb.load(same)", "true"},
        {"return select(2, pb.load(changed))",
         "pb.load: test_messages.proto is already loaded with different contents"},
        {"return select(2, pb.load('not a descriptor set \\255'))",
         "pb.load: the bytes are not a FileDescriptorSet"},
        {"return select(2, pb.loadfile('/nonexistent/x.pb'))", "pb.loadfile: cannot open /nonexistent/x.pb"},
        {"return rt({inner = {id = 4}}).inner.id", "4"},
    });
}

} // namespace
} // namespace d2test
