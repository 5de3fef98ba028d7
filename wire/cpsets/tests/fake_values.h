// ComParam values of one set for the layout codec tests: scalars, byte fields and long fields by
// id, seen through the codec's callback struct.
#pragma once
#include "cpsets/comparam_sets.h"

#include <cstdint>
#include <map>
#include <vector>

// The setters return the object so that calls can be chained. Tests pass the struct from access()
// to the codec and then read items directly to see what was written.
class FakeValues {
  public:
    struct Item {
        enum Kind { U32, BYTES, LONGS } kind = U32;
        uint32_t u32 = 0;
        std::vector<uint8_t> bytes; // size = ParamMaxLen
        std::vector<uint32_t> longs;
        // Counts the used elements, while the vector's size is the room reported as the maximum.
        uint32_t actLen = 0;
    };

    FakeValues& u32(uint32_t id, uint32_t v) {
        Item& it = items[id];
        it.kind = Item::U32;
        it.u32 = v;
        return *this;
    }
    // The length is taken before the resize, so {0x3E, 0x80} gives actLen 2 in a 12-byte array
    // with a zero tail.
    FakeValues& bytes(uint32_t id, std::vector<uint8_t> b, uint32_t room = 12) {
        Item& it = items[id];
        it.kind = Item::BYTES;
        it.actLen = static_cast<uint32_t>(b.size());
        b.resize(room);
        it.bytes = b;
        return *this;
    }
    FakeValues& longs(uint32_t id, std::vector<uint32_t> l, uint32_t room) {
        Item& it = items[id];
        it.kind = Item::LONGS;
        it.actLen = static_cast<uint32_t>(l.size());
        l.resize(room);
        it.longs = l;
        return *this;
    }

    // The callbacks hold a raw pointer to this object, so it must stay alive and in place while
    // the struct is in use.
    CPS_tValueAccess access() {
        CPS_tValueAccess a{};
        a.pvCtx = this;
        a.pfHas = [](void* c, uint32_t id) -> int { return self(c)->items.count(id) ? 1 : 0; };
        a.pfGetU32 = [](void* c, uint32_t id) -> uint32_t {
            auto it = self(c)->items.find(id);
            return it == self(c)->items.end() ? 0 : it->second.u32;
        };
        // On an absent id or another kind, act and max stay unwritten, so test the pointer first.
        a.pfByteField = [](void* c, uint32_t id, uint32_t* act, uint32_t* max) -> uint8_t* {
            auto it = self(c)->items.find(id);
            if (it == self(c)->items.end() || it->second.kind != Item::BYTES) return nullptr;
            *act = it->second.actLen;
            *max = static_cast<uint32_t>(it->second.bytes.size());
            return it->second.bytes.data();
        };
        a.pfLongField = [](void* c, uint32_t id, uint32_t* act, uint32_t* max) -> uint32_t* {
            auto it = self(c)->items.find(id);
            if (it == self(c)->items.end() || it->second.kind != Item::LONGS) return nullptr;
            *act = it->second.actLen;
            *max = static_cast<uint32_t>(it->second.longs.size());
            return it->second.longs.data();
        };
        // Indexing creates an absent item, so a decoder write to an id the set does not hold shows
        // up in items.count().
        a.pfSetU32 = [](void* c, uint32_t id, uint32_t v) { self(c)->items[id].u32 = v; };
        a.pfSetActLen = [](void* c, uint32_t id, uint32_t n) { self(c)->items[id].actLen = n; };
        return a;
    }

    std::map<uint32_t, Item> items;

  private:
    static FakeValues* self(void* c) { return static_cast<FakeValues*>(c); }
};
