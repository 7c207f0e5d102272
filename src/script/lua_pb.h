// The pb module: Protocol Buffers encoding and decoding for scripts over libprotobuf descriptors loaded from
// FileDescriptorSet bytes. API in docs/lua_pb.md.
#pragma once

struct lua_State;

extern "C" int luaopen_pb(lua_State* L);
