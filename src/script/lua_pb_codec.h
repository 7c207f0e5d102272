// Internals of the pb module shared by its two files: the per-VM state and the table <-> message codec.
#pragma once

#include "script/lua_api.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <string>
#include <unordered_map>

namespace cs::pb
{

// Nesting limit of pb.encode; deeper tables (such as a table that contains itself) are refused.
inline constexpr int kMaxDepth = 64;

// One VM's loaded descriptors. Lives in a userdata (upvalue 1 of every pb function).
struct PbState
{
    google::protobuf::DescriptorPool pool;
    google::protobuf::DynamicMessageFactory factory{&pool};
    std::unordered_map<std::string, std::string> files; // file name -> its FileDescriptorProto bytes
};

// Upvalues of every pb function.
inline constexpr int kStateUpvalue = 1;
inline constexpr int kInt64Upvalue = 2;    // function(hi, lo, unsigned) -> int64/uint64 cdata
inline constexpr int kToStringUpvalue = 3; // the tostring of the VM, for reading cdata

// Fills a_msg from the table at a_idx. On failure a_err names the field and false is returned (stack
// restored).
bool FillMessage(lua_State* L, int a_idx, google::protobuf::Message* a_msg, const std::string& a_path,
                 int a_depth, std::string& a_err);
// Pushes a table of the fields present in a_msg. False (nothing pushed) when the Lua side failed.
bool PushMessage(lua_State* L, const google::protobuf::Message& a_msg);
// Pushes the default values of a_desc's singular scalar and enum fields.
bool PushDefaults(lua_State* L, const google::protobuf::Descriptor* a_desc);

} // namespace cs::pb
